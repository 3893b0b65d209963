/*
 * Connects context-free host procedures to the session whose module call is running. Call
 * publishes its session in a thread-local pointer, the module calls back through the procedures
 * placed in the block and the buffer suite, and these forward to that session's hooks or memory.
 * With no session current they report no abort, drop progress and refuse memory.
 */
#include "session.h"

#include "toolbox_control.h"

#include <map>
#include <memory>
#include <new>

namespace hostkit {
namespace {

thread_local Session* tCurrent = nullptr;

// Buffers from the heap, each under a reference that counts up from 1.
class HeapMemory : public HostMemory {
public:
    OSErr Allocate(int32_t size, BufferID* ref) override {
        if (size < 0) return memFullErr;
        // The nothrow form makes an exhausted heap come back as a null pointer, answered with
        // memFullErr. A size of zero still gets a reference, and the bytes start uninitialised.
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[(size_t)size]);
        if (!bytes) return memFullErr;
        BufferID id = next_++;
        if (next_ <= 0) next_ = 1;
        buffers_[id] = std::move(bytes);
        *ref = id;
        return noErr;
    }
    uint8_t* Lock(BufferID ref) override {
        auto it = buffers_.find(ref);
        return it == buffers_.end() ? nullptr : it->second.get();
    }
    void Release(BufferID ref) override { buffers_.erase(ref); }
    Handle NewHandle(int32_t size) override { return tb::NewHandle(size); }

private:
    std::map<BufferID, std::unique_ptr<uint8_t[]>> buffers_;
    BufferID next_ = 1;
};

}  // namespace

// The old pointer is saved before it is replaced, so scopes nest and must end in reverse order.
Session::Scope::Scope(Session& s) : previous_(tCurrent) { tCurrent = &s; }
Session::Scope::~Scope() { tCurrent = previous_; }
Session* Session::Current() { return tCurrent; }

int16_t Session::PresentDialog(const tb::DialogView& view) {
    if (view.isAlert) alertsShown_.push_back(view.id);
    return hooks_.dialog ? hooks_.dialog(view) : 1;
}

Session::Session(MainEntryProc entry)
    : entry_(entry), own_(std::make_unique<HeapMemory>()), memory_(own_.get()) {
    // Dialogs run on the thread of the call that shows them; send each to
    // the session of that call.
    static const bool installed = [] {
        // Installed once for the process, even when several threads construct sessions together,
        // so the driver captures no session and looks it up per dialog.
        tb::InstallUIDriver([](const tb::DialogView& view) -> int16_t {
            Session* s = Session::Current();
            return s ? s->PresentDialog(view) : 1;
        });
        return true;
    }();
    (void)installed;
    suite_.allocate = &AllocateThunk;
    suite_.lock = &LockThunk;
    suite_.release = &ReleaseThunk;
    NewDocument();
}

Session::~Session() {
    if (block_.revertInfo) tb::DisposeHandle(block_.revertInfo);
    if (dataCell_) tb::DisposeHandle(reinterpret_cast<Handle>(dataCell_));
}

void Session::NewDocument() {
    // Must come before the block is reset, which would lose the only handle kept here.
    if (block_.revertInfo) tb::DisposeHandle(block_.revertInfo);
    block_ = HostParamBlock{};
    block_.testAbort = &TestAbortThunk;
    block_.reportProgress = &ReportProgressThunk;
    block_.newHandle = &NewHandleThunk;
    block_.bufferSuite = &suite_;
    block_.acceptedModes = (1 << kModeBitmap) | (1 << kModeGray) | (1 << kModeIndexed) | (1 << kModeRGB);
}

int16_t Session::Call(int16_t selector) {
    Scope current(*this);
    // Starts at 0, so a module that leaves the result unwritten counts as successful. The data
    // cell goes by address and carries the module's state to the next call.
    int16_t result = 0;
    entry_(selector, &block_, &dataCell_, &result);
    return result;
}

int32_t Session::TestAbortThunk() {
    Session* s = tCurrent;
    return (s && s->hooks_.shouldStop && s->hooks_.shouldStop()) ? 1 : 0;
}

void Session::ReportProgressThunk(int32_t done, int32_t total) {
    Session* s = tCurrent;
    if (s && s->hooks_.progress) s->hooks_.progress(done, total);
}

Handle Session::NewHandleThunk(int32_t size) {
    Session* s = tCurrent;
    return s ? s->memory_->NewHandle(size) : nullptr;
}

OSErr Session::AllocateThunk(int32_t size, BufferID* ref) {
    Session* s = tCurrent;
    return s ? s->memory_->Allocate(size, ref) : (OSErr)memFullErr;
}

uint8_t* Session::LockThunk(BufferID ref, Boolean) {
    Session* s = tCurrent;
    return s ? s->memory_->Lock(ref) : nullptr;
}

void Session::ReleaseThunk(BufferID ref) {
    if (Session* s = tCurrent) s->memory_->Release(ref);
}

}  // namespace hostkit

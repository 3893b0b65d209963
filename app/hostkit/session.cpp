#include "session.h"

#include "toolbox_control.h"

#include <new>

namespace hostkit {
namespace {

thread_local Session* tCurrent = nullptr;

}  // namespace

Session::Scope::Scope(Session& s) : previous_(tCurrent) { tCurrent = &s; }
Session::Scope::~Scope() { tCurrent = previous_; }
Session* Session::Current() { return tCurrent; }

int16_t Session::PresentDialog(const tb::DialogView& view) {
    if (view.isAlert) alertsShown_.push_back(view.id);
    return hooks_.dialog ? hooks_.dialog(view) : 1;
}

Session::Session(MainEntryProc entry) : entry_(entry) {
    // Dialogs run on the thread of the call that shows them; send each to
    // the session of that call.
    static const bool installed = [] {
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
    int16_t result = 0;
    entry_(selector, &block_, &dataCell_, &result);
    return result;
}

void Session::FailNthBufferAllocation(int n, int16_t code) {
    failBufferAt_ = n > 0 ? allocations_ + n : 0;
    failBufferCode_ = code;
}

void Session::FailNthNewHandle(int n) { failNewHandleAt_ = n > 0 ? newHandleCalls_ + n : 0; }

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
    if (s) {
        s->newHandleCalls_++;
        if (s->failNewHandleAt_ != 0 && s->newHandleCalls_ == s->failNewHandleAt_) {
            s->failNewHandleAt_ = 0;
            return nullptr;
        }
    }
    return tb::NewHandle(size);
}

OSErr Session::AllocateThunk(int32_t size, BufferID* ref) {
    Session* s = tCurrent;
    if (s == nullptr) return memFullErr;
    s->allocations_++;
    if (s->failBufferAt_ != 0 && s->allocations_ == s->failBufferAt_) {
        s->failBufferAt_ = 0;
        return s->failBufferCode_;  // the cell is left as it was
    }
    if (size < 0) return memFullErr;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[(size_t)size]);
    if (!bytes) return memFullErr;
    BufferID id = s->nextBuffer_++;
    if (s->nextBuffer_ <= 0) s->nextBuffer_ = 1;
    s->buffers_[id] = Buffer{std::move(bytes), size};
    *ref = id;
    return noErr;
}

uint8_t* Session::LockThunk(BufferID ref, Boolean) {
    Session* s = tCurrent;
    if (s == nullptr) return nullptr;
    auto it = s->buffers_.find(ref);
    return it == s->buffers_.end() ? nullptr : it->second.bytes.get();
}

void Session::ReleaseThunk(BufferID ref) {
    if (Session* s = tCurrent) s->buffers_.erase(ref);
}

}  // namespace hostkit

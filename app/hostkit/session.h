// One module state and one document, as the host keeps them: the data cell
// with the module's state handle, the revert handle, the parameter block,
// the buffer procedures and the progress and cancel hooks.
//
// A host makes one Session per document it opens or saves (or reuses one
// for documents one after another, with NewDocument between them); sessions
// on different threads may call the same module at the same time.
//
// The host procedures are plain function pointers without context; they
// find their session through a thread-local pointer set for the length of
// each call, so sessions on different threads do not meet.
#pragma once

#include "host_api.h"
#include "toolbox_control.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hostkit {

struct HostHooks {
    std::function<bool()> shouldStop;                  // testAbort
    std::function<void(int done, int total)> progress;  // reportProgress
    // Shows a dialog or alert of the module and returns the item the user
    // activated; without it the first item is activated at once.
    std::function<int16_t(const tb::DialogView&)> dialog;
};

// The memory a session lends the module: the buffer procedures and
// newHandle. Session's own serves them from the heap; tests put a decorator
// in front of it (to make calls fail, or count them).
class HostMemory {
public:
    virtual ~HostMemory() = default;
    // 0 with *ref set to a non-zero reference, or a code with *ref as it was.
    virtual OSErr Allocate(int32_t size, BufferID* ref) = 0;
    virtual uint8_t* Lock(BufferID ref) = 0;
    virtual void Release(BufferID ref) = 0;
    virtual Handle NewHandle(int32_t size) = 0;
};

class Session {
public:
    explicit Session(MainEntryProc entry);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    HostParamBlock& block() { return block_; }
    const HostParamBlock& block() const { return block_; }

    // Calls the module with a selector; returns the result code.
    int16_t Call(int16_t selector);

    void SetHooks(HostHooks hooks) { hooks_ = std::move(hooks); }

    // Makes this session the one the host procedures serve, for code that
    // calls the module's routines directly (tests) rather than through Call.
    class Scope {
    public:
        explicit Scope(Session& s);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Session* previous_;
    };

    // The session whose call is running on this thread, or null.
    static Session* Current();

    // Ids of the alerts the module showed since the last ClearAlerts.
    const std::vector<int16_t>& alertsShown() const { return alertsShown_; }
    void ClearAlerts() { alertsShown_.clear(); }
    // Routes a dialog of the module to this session's hook (called by the
    // user-interface driver the hostkit installs).
    int16_t PresentDialog(const tb::DialogView& view);

    // Forgets the document: disposes the revert handle and clears the block
    // (the module's state record is kept, as a host keeps it per module).
    void NewDocument();

    // The memory the module is served from: the session's own unless
    // another was put in front of it (null: the own one again). The other
    // must outlive its use.
    HostMemory& memory() { return *memory_; }
    void SetMemory(HostMemory* memory) { memory_ = memory ? memory : own_.get(); }

    intptr_t dataCell() const { return dataCell_; }

private:

    static int32_t TestAbortThunk();
    static void ReportProgressThunk(int32_t done, int32_t total);
    static Handle NewHandleThunk(int32_t size);
    static OSErr AllocateThunk(int32_t size, BufferID* ref);
    static uint8_t* LockThunk(BufferID ref, Boolean moveHigh);
    static void ReleaseThunk(BufferID ref);

    MainEntryProc entry_;
    HostParamBlock block_{};
    BufferSuite suite_{};
    HostHooks hooks_;
    intptr_t dataCell_ = 0;
    std::vector<int16_t> alertsShown_;
    std::unique_ptr<HostMemory> own_;
    HostMemory* memory_;
};

}  // namespace hostkit

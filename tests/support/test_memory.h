// A session's memory as tests see it: put in front of whatever memory the
// session serves the module from, it counts buffer allocations and the
// buffers still held, and makes a chosen allocation or newHandle call fail.
#pragma once

#include "session.h"

#include <cstdint>
#include <set>

namespace pcxtest {

class TestMemory : public hostkit::HostMemory {
public:
    explicit TestMemory(hostkit::Session& session) : session_(session), inner_(session.memory()) {
        session.SetMemory(this);
    }
    ~TestMemory() override { session_.SetMemory(&inner_); }
    TestMemory(const TestMemory&) = delete;
    TestMemory& operator=(const TestMemory&) = delete;

    // The nth buffer allocation (1-based, counted from now) fails with code,
    // leaving the reference cell as it was; n = 0 removes the fault.
    void FailNthBufferAllocation(int n, int16_t code) {
        failBufferAt_ = n > 0 ? allocations_ + n : 0;
        failBufferCode_ = code;
    }
    // The nth newHandle call (1-based, from now) returns null; 0 removes it.
    void FailNthNewHandle(int n) { failNewHandleAt_ = n > 0 ? newHandleCalls_ + n : 0; }
    void ClearFaults() {
        FailNthBufferAllocation(0, 0);
        FailNthNewHandle(0);
    }

    // Buffers allocated and not yet released.
    int LiveBufferCount() const { return (int)live_.size(); }
    // Allocation calls so far, failed ones included.
    int BufferAllocations() const { return allocations_; }

    OSErr Allocate(int32_t size, BufferID* ref) override {
        if (++allocations_ == failBufferAt_) {
            failBufferAt_ = 0;
            return failBufferCode_;
        }
        OSErr err = inner_.Allocate(size, ref);
        if (err == noErr) live_.insert(*ref);
        return err;
    }
    uint8_t* Lock(BufferID ref) override { return inner_.Lock(ref); }
    void Release(BufferID ref) override {
        live_.erase(ref);
        inner_.Release(ref);
    }
    Handle NewHandle(int32_t size) override {
        if (++newHandleCalls_ == failNewHandleAt_) {
            failNewHandleAt_ = 0;
            return nullptr;
        }
        return inner_.NewHandle(size);
    }

private:
    hostkit::Session& session_;
    hostkit::HostMemory& inner_;
    std::set<BufferID> live_;
    int allocations_ = 0;
    int failBufferAt_ = 0;
    int16_t failBufferCode_ = 0;
    int newHandleCalls_ = 0;
    int failNewHandleAt_ = 0;
};

}  // namespace pcxtest

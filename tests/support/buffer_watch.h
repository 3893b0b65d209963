// Records the size of every buffer the module asks a session for, by putting
// a forwarding allocate procedure in front of the session's own. Lets the
// robustness tests and the fuzz harnesses check that no file, however it
// lies about its size, makes the module ask for unbounded memory.
#pragma once

#include "pcx.h"
#include "session.h"

#include <cstdint>
#include <vector>

namespace pcxtest {

class BufferWatch {
public:
    explicit BufferWatch(hostkit::Session& session)
        : session_(session), original_(session.block().bufferSuite), suite_(*original_), previous_(Current()) {
        suite_.allocate = &Allocate;
        session.block().bufferSuite = &suite_;
        Current() = this;
    }
    ~BufferWatch() {
        session_.block().bufferSuite = original_;
        Current() = previous_;
    }
    BufferWatch(const BufferWatch&) = delete;
    BufferWatch& operator=(const BufferWatch&) = delete;

    const std::vector<int32_t>& sizes() const { return sizes_; }
    void Clear() { sizes_.clear(); }

    // The bound every operation keeps: a chunk of rows of at most 64 KiB or
    // a single longer row, an I/O buffer of at most 65532 bytes, and a plane
    // buffer of at most four plane parts of the row's width. rowStride and
    // imageColumns are what the module told the host.
    static bool WithinBounds(int32_t size, int32_t rowStride, int16_t imageColumns) {
        if (size < 0) return false;
        int32_t oneRow = rowStride > 0 ? rowStride : 0;
        int32_t planes = 4 * EvenWidth(imageColumns > 0 ? imageColumns : 0);
        return size <= kMaxChunkBytes || size <= oneRow || size <= planes;
    }
    bool AllWithinBounds() const {
        const HostParamBlock& b = session_.block();
        for (int32_t s : sizes_) {
            if (!WithinBounds(s, b.rowStride, b.imageColumns)) return false;
        }
        return true;
    }

private:
    static BufferWatch*& Current() {
        static thread_local BufferWatch* current = nullptr;
        return current;
    }
    static OSErr Allocate(int32_t size, BufferID* ref) {
        BufferWatch* w = Current();
        w->sizes_.push_back(size);
        return w->original_->allocate(size, ref);
    }

    hostkit::Session& session_;
    BufferSuite* original_;
    BufferSuite suite_;
    BufferWatch* previous_;
    std::vector<int32_t> sizes_;
};

}  // namespace pcxtest

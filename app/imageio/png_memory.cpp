// libpng's and zlib's memory, kept per thread from one image to the next.
//
// Each PNG costs zlib a few hundred kilobytes of state; in a batch of small
// files the allocator would take it from the system and hand it back for
// every file (the heap is trimmed when the writer frees it), so each
// thread keeps the blocks it has been given back and reuses them for the
// next image, which asks for the same sizes.
#include "png_common.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace imageio {
namespace {

// Each block starts with its size, padded to keep the caller's part
// aligned as malloc's.
constexpr size_t kHeader = alignof(std::max_align_t);
// Enough for a writer and a reader at once; beyond this, blocks go back.
constexpr size_t kMaxBlocks = 16;
constexpr size_t kMaxBytes = size_t{8} << 20;

class BlockCache {
public:
    ~BlockCache() {
        for (void* block : blocks_) std::free(block);
    }

    void* Take(size_t size) {
        // The smallest kept block that fits, if it is not much too large.
        size_t best = blocks_.size();
        for (size_t i = 0; i < blocks_.size(); ++i) {
            size_t have = SizeOf(blocks_[i]);
            if (have >= size && have <= 2 * size + 4096 && (best == blocks_.size() || have < SizeOf(blocks_[best])))
                best = i;
        }
        if (best < blocks_.size()) {
            void* block = blocks_[best];
            bytes_ -= SizeOf(block);
            blocks_[best] = blocks_.back();
            blocks_.pop_back();
            return block;
        }
        void* block = std::malloc(kHeader + size);
        if (block) *static_cast<size_t*>(block) = size;
        return block;
    }

    void Give(void* block) {
        size_t size = SizeOf(block);
        if (blocks_.size() < kMaxBlocks && bytes_ + size <= kMaxBytes) {
            blocks_.push_back(block);
            bytes_ += size;
        } else {
            std::free(block);
        }
    }

private:
    static size_t SizeOf(void* block) { return *static_cast<size_t*>(block); }

    std::vector<void*> blocks_;
    size_t bytes_ = 0;
};

thread_local BlockCache cache;

}  // namespace

png_voidp PngAllocate(png_structp, png_alloc_size_t size) {
    void* block = cache.Take(size);
    return block ? static_cast<char*>(block) + kHeader : nullptr;
}

void PngFree(png_structp, png_voidp pointer) {
    if (pointer) cache.Give(static_cast<char*>(pointer) - kHeader);
}

}  // namespace imageio

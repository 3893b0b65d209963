// Memory Manager with real relocatable blocks: a Handle points at a master
// pointer that stays put while the block behind it may move. Locks are a
// single state, not a count.
#include "faults.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace tb {
namespace {

// The master pointer comes first, so a Handle is the address of a Block.
struct Block {
    Ptr ptr;
    int32_t size;
    bool locked;
    bool purgeable;
    std::thread::id owner;
};

struct Heap {
    std::mutex lock;
    std::unordered_set<Block*> blocks;
};

Heap& TheHeap() {
    static Heap heap;
    return heap;
}

std::atomic<bool> gRelocationStress{false};
thread_local OSErr tMemError = noErr;

// Exactly the block's size, so the sanitizer sees a write one past its end.
size_t StorageSize(int32_t size) { return size > 0 ? (size_t)size : 1; }

Block* BlockOf(Handle h) { return reinterpret_cast<Block*>(h); }

// Moves every unlocked block of this thread, freeing the old storage, so
// that stale pointers into unlocked blocks are caught by the sanitizer.
// Called with the heap locked.
void Relocate(Heap& heap) {
    if (!gRelocationStress.load(std::memory_order_relaxed)) return;
    std::thread::id me = std::this_thread::get_id();
    for (Block* b : heap.blocks) {
        if (b->locked || b->owner != me || b->ptr == nullptr) continue;
        Ptr moved = static_cast<Ptr>(std::malloc(StorageSize(b->size)));
        if (moved == nullptr) continue;
        std::memcpy(moved, b->ptr, (size_t)b->size);
        std::free(b->ptr);
        b->ptr = moved;
    }
}

// Enters the Memory Manager: relocates under stress and checks the handle.
// Returns the block, or null (with MemError set) when h is not ours.
Block* Enter(Heap& heap, Handle h) {
    Relocate(heap);
    if (h == nullptr) {
        tMemError = nilHandleErr;
        return nullptr;
    }
    Block* b = BlockOf(h);
    if (!heap.blocks.count(b)) {
        tMemError = memWZErr;
        return nullptr;
    }
    tMemError = noErr;
    return b;
}

Handle Allocate(int32_t byteCount, Routine routine, bool clear) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    Relocate(heap);
    if (OSErr injected = detail::CountCall(routine)) {
        tMemError = injected;
        return nullptr;
    }
    if (byteCount < 0) {
        tMemError = memFullErr;
        return nullptr;
    }
    Ptr p = static_cast<Ptr>(clear ? std::calloc(StorageSize(byteCount), 1) : std::malloc(StorageSize(byteCount)));
    Block* b = p ? new (std::nothrow) Block{p, byteCount, false, false, std::this_thread::get_id()} : nullptr;
    if (b == nullptr) {
        std::free(p);
        tMemError = memFullErr;
        return nullptr;
    }
    heap.blocks.insert(b);
    tMemError = noErr;
    return &b->ptr;
}

}  // namespace

Handle NewHandle(int32_t byteCount) { return Allocate(byteCount, Routine::NewHandle, false); }

void DisposeHandle(Handle h) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    if (Block* b = Enter(heap, h)) {
        heap.blocks.erase(b);
        std::free(b->ptr);
        delete b;
    }
}

int32_t GetHandleSize(Handle h) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    Block* b = Enter(heap, h);
    return b ? b->size : 0;
}

bool IsLocked(Handle h) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    Block* b = BlockOf(h);
    return h && heap.blocks.count(b) && b->locked;
}

bool IsPurgeable(Handle h) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    Block* b = BlockOf(h);
    return h && heap.blocks.count(b) && b->purgeable;
}

void SetRelocationStress(bool on) { gRelocationStress.store(on); }
bool RelocationStress() { return gRelocationStress.load(); }

int LiveHandleCount() {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    return (int)heap.blocks.size();
}

}  // namespace tb

extern "C" {

Handle NewHandleClear(int32_t byteCount) {
    return tb::Allocate(byteCount, tb::Routine::NewHandleClear, true);
}

OSErr MemError(void) { return tb::tMemError; }

#define TB_HANDLE_OP(name, statement)                           \
    void name(Handle h) {                                       \
        tb::Heap& heap = tb::TheHeap();                         \
        std::lock_guard<std::mutex> guard(heap.lock);           \
        if (tb::Block* b = tb::Enter(heap, h)) { statement; }   \
    }

TB_HANDLE_OP(HLock, b->locked = true)
TB_HANDLE_OP(HUnlock, b->locked = false)
TB_HANDLE_OP(HNoPurge, b->purgeable = false)
TB_HANDLE_OP(HPurge, b->purgeable = true)

#undef TB_HANDLE_OP

}  // extern "C"

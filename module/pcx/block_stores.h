// What the vector block steps (decode_blocks_avx2.cpp,
// decode_blocks_avx512.cpp) store for a block once its codes are known: the
// bytes that stand for themselves, in order, and the runs of the codes other
// than runs of one or two. Stores is the step's own: its block's bytes
// (Bytes), PutAll and PutBetween (the bytes of a mask, in order, from the
// whole block or only the part from its first to its last marked byte,
// returning the position after them), and Fill (up to 63 copies of a byte).
#pragma once

#include "codec_path.h"
#include "decode_blocks.h"
#include "pcx.h"
#include "run_length.h"

#if defined(__x86_64__)

namespace decoding {

// How a block ended: all stored, not begun for want of room for its runs,
// or stopped after a run, with ioPos past it.
enum class BlockEnd { Stored, NoRoom, Stopped };

// in points at the block's 64 bytes (and the 8 after them), block is its
// position in the I/O buffer; kept marks its bytes that go out as they are,
// others the codes that are runs of more than two. Stores at part from *k,
// and moves *k past what it stored.
template <class Stores>
PCX_TARGET_AVX2 __attribute__((always_inline)) inline BlockEnd StoreBlock(GlobalData* g, uint8_t* part, uint32_t* k, uint32_t keep,
                                                          const uint8_t* in, uint32_t block,
                                                          const typename Stores::Bytes& bytes, uint64_t kept,
                                                          uint64_t others, uint8_t flip) {
    if ((others & (others - 1)) == 0 && *k + kBlockRoom <= keep) {
        // No other code or one: the bytes before it, its run, the bytes
        // after it, with no branch on which (no code: an empty run at the
        // block's end, whose bytes 64 and 65 lie in the buffer).
        const uint32_t at = (uint32_t)_tzcnt_u64(others);
        const uint64_t before = _bzhi_u64(~0ull, at);
        uint8_t* o = Stores::PutAll(part + *k, bytes, kept & before);
        const uint32_t count = rle::RunCount(in[at]) & (0u - (uint32_t)(others != 0));
        Stores::Fill(o, (uint8_t)(in[at + 1] ^ flip), count);
        *k = (uint32_t)(Stores::PutAll(o + count, bytes, kept & ~before) - part);
        return BlockEnd::Stored;
    }
    // Nearer the part's end, a block of literals (and runs of one or two)
    // still fits in the gathering room.
    if (others == 0) {
        *k = (uint32_t)(Stores::PutAll(part + *k, bytes, kept) - part);
        return BlockEnd::Stored;
    }
    // Each run: the room of a block of literals and a run of 64.
    if (*k + kBlockRoom > keep) return BlockEnd::NoRoom;
    uint64_t left = kept;  // kept bytes not yet stored
    for (uint64_t o = others; o != 0; o &= o - 1) {
        const uint32_t at = (uint32_t)__builtin_ctzll(o);
        *k = (uint32_t)(Stores::PutBetween(part + *k, bytes, left & ((1ull << at) - 1)) - part);
        left &= ~0ull << at;
        const uint32_t count = rle::RunCount(in[at]);
        Stores::Fill(part + *k, (uint8_t)(in[at + 1] ^ flip), count);
        *k += count;
        if (*k + kBlockRoom > keep) {
            g->ioPos = (uint16_t)(block + at + 2);
            return BlockEnd::Stopped;
        }
    }
    *k = (uint32_t)(Stores::PutBetween(part + *k, bytes, left) - part);
    return BlockEnd::Stored;
}

}  // namespace decoding

#endif

// The vector block steps of the decoder (decode_blocks_avx2.cpp,
// decode_blocks_avx512.cpp), block by block: each coding finds a block's
// code bytes and makes its bytes; what they stand for, and what goes out,
// is the same for all. Nearly all codes of photo-like data are runs of one
// or two: the code byte of a run of one is dropped and that of a run of two
// takes its value byte's value, so both become literals, and a block's kept
// bytes go out in order. A block with one other code goes as the bytes
// before it, its run and the bytes after; further codes are taken one by
// one.
//
// A Coding has its block's state (Block: marks, the bytes with both top bits
// set; ones and twos, those equal to the codes of runs of one and two) from
// Load, its bytes (Bytes) from MakeBytes (given the codes, the bytes not
// yet used and the bytes that take the next one's value), PutAll and PutBetween (the bytes of
// a mask, in order, from the whole block or only from its first to its last
// marked byte, returning the position after them), and Fill (up to 63
// copies of a byte).
#pragma once

#include "codec_path.h"
#include "decode_blocks.h"
#include "pcx.h"
#include "run_length.h"
#include "wide_words.h"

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

// The block step of a coding (the contract: decode_blocks.h).
template <class Coding>
PCX_TARGET_AVX2 __attribute__((always_inline)) inline uint32_t DecodeBlocks(const Coding& coding, GlobalData* g,
                                                                            uint8_t* part, uint32_t k, uint32_t keep,
                                                                            uint8_t flip) {
    const uint8_t* base = g->ioBuffer;
    const uint32_t size = g->ioSize;
    const uint64_t lastByte = 1ull << 63;
    uint32_t q = g->ioPos;  // the next code or literal byte
    // A block of literals and runs of one or two stores at most 64 bytes,
    // one with one other code at most 64 + 63 (within the block room);
    // one with more goes a run at a time.
    while (((q & ~63u) + 64 + 8 <= size) && k + kGatherRoom <= keep) {
        const uint32_t block = q & ~63u;
        const uint8_t* in = base + block;
        const uint64_t live = ~0ull << (q & 63);
        typename Coding::Block found;
        coding.Load(in, &found);
        const uint64_t codes = wide::CodesAmong(found.marks & live);
        const uint64_t ones = codes & found.ones;
        const uint64_t twos = codes & found.twos & ~lastByte;
        // A code in the block's last byte has its value byte in the next
        // block: a run of one there becomes that byte, as a run of two's
        // code does; other codes there are taken one by one.
        const uint64_t dropped = ones & ~lastByte;
        const uint64_t taken = twos | (ones & lastByte);
        const uint64_t others = codes & ~ones & ~twos;
        const uint64_t kept = live & ~dropped & ~others & ~(others << 1);
        typename Coding::Bytes bytes;
        coding.MakeBytes(found, in, codes, live, taken, &bytes);
        const BlockEnd end = StoreBlock<Coding>(g, part, &k, keep, in, block, bytes, kept, others, flip);
        if (end == BlockEnd::NoRoom) break;
        if (end == BlockEnd::Stopped) return k;
        // Past the block, and past the next one's first byte when it is the
        // value byte of a code in the block's last byte.
        q = block + 64 + (uint32_t)(codes >> 63);
    }
    g->ioPos = (uint16_t)q;
    return k;
}

}  // namespace decoding

#endif

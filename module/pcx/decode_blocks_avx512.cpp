// The decoder's block step with 64-byte vectors and mask registers: the
// AVX2 step's scheme (decode_blocks_avx2.cpp), a block to a vector. The
// code byte of a run of one is dropped and that of a run of two takes its
// value byte's value, so both become literals; the kept bytes of a block
// are packed with one byte compress and stored with one masked store, which
// writes exactly them. A block with one other code goes as the bytes before
// it, its run and the bytes after, with no branch on whether there is one;
// further codes are taken one by one.
#include "block_stores.h"
#include "codec_path.h"
#include "decode_blocks.h"
#include "run_length.h"
#include "wide_words.h"

#if defined(__x86_64__)

namespace {

// Stores the bytes of v whose bits of kept are set, in order, and nothing
// else; returns the position after them.
PCX_TARGET_AVX512 inline uint8_t* PutKept(uint8_t* o, __m512i v, uint64_t kept) {
    const uint32_t n = (uint32_t)_mm_popcnt_u64(kept);
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ull, n), _mm512_maskz_compress_epi8(kept, v));
    return o + n;
}

// Stores count (at most 63) copies of v.
PCX_TARGET_AVX512 inline void Fill(uint8_t* o, uint8_t v, uint32_t count) {
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ull, count), _mm512_set1_epi8((char)v));
}

// A block's bytes in one vector, so the bytes between runs are those of a
// whole block too.
// (by reference: the shared stores are built for AVX2, which passes no
// 64-byte vector by value).
struct Stores {
    struct Bytes {
        __m512i v;
    };
    PCX_TARGET_AVX512 static uint8_t* PutAll(uint8_t* o, const Bytes& b, uint64_t kept) { return PutKept(o, b.v, kept); }
    PCX_TARGET_AVX512 static uint8_t* PutBetween(uint8_t* o, const Bytes& b, uint64_t kept) {
        return PutKept(o, b.v, kept);
    }
    PCX_TARGET_AVX512 static void Fill(uint8_t* o, uint8_t v, uint32_t count) { ::Fill(o, v, count); }
};

}  // namespace

namespace decoding {

PCX_TARGET_AVX512 uint32_t DecodeBlocksAVX512(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep,
                                              uint8_t flip) {
    const uint8_t* base = g->ioBuffer;
    const uint32_t size = g->ioSize;
    const __m512i flipAll = _mm512_set1_epi8((char)flip);
    const __m512i mark = _mm512_set1_epi8((char)rle::kRunMark);
    const __m512i one = _mm512_set1_epi8((char)rle::RunCode(1));
    const __m512i two = _mm512_set1_epi8((char)rle::RunCode(2));
    const uint64_t lastByte = 1ull << 63;
    uint32_t q = g->ioPos;  // the next code or literal byte
    // A block of literals and runs of one or two stores at most 64 bytes,
    // one with one other code at most 64 + 63 (within the block room);
    // one with more goes a run at a time.
    while (((q & ~63u) + 64 + 8 <= size) && k + kGatherRoom <= keep) {
        const uint32_t block = q & ~63u;
        const uint8_t* in = base + block;
        const uint64_t live = ~0ull << (q & 63);
        const __m512i a = _mm512_loadu_si512(in);
        const uint64_t codes = wide::CodesAmong(_mm512_cmpge_epu8_mask(a, mark) & live);
        const uint64_t ones = codes & _mm512_cmpeq_epi8_mask(a, one);
        const uint64_t twos = codes & _mm512_cmpeq_epi8_mask(a, two) & ~lastByte;
        // A code in the block's last byte has its value byte in the next
        // block: a run of one there becomes that byte, as a run of two's
        // code does; other codes there are taken one by one.
        const uint64_t dropped = ones & ~lastByte;
        const uint64_t taken = twos | (ones & lastByte);
        const uint64_t others = codes & ~ones & ~twos;
        const uint64_t kept = live & ~dropped & ~others & ~(others << 1);
        const __m512i v = _mm512_xor_si512(_mm512_mask_blend_epi8(taken, a, _mm512_loadu_si512(in + 1)), flipAll);
        const BlockEnd end = StoreBlock<Stores>(g, part, &k, keep, in, block, Stores::Bytes{v}, kept, others, flip);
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

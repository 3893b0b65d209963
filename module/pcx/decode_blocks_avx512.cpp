// The decoder's block step with 64-byte vectors and mask registers: the
// AVX2 step's scheme (decode_blocks_avx2.cpp), a block to a vector. The
// code byte of a run of one is dropped and that of a run of two takes its
// value byte's value, so both become literals; the kept bytes of a block
// are packed with one byte compress and stored with one masked store, which
// writes exactly them. A block with one other code goes as the bytes before
// it, its run and the bytes after, with no branch on whether there is one;
// further codes are taken one by one.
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
        // Past the block, and past the next one's first byte when it is the
        // value byte of a code in the block's last byte.
        const uint32_t next = block + 64 + (uint32_t)(codes >> 63);
        if ((others & (others - 1)) == 0 && k + kBlockRoom <= keep) {
            // No other code or one: the bytes before it, its run, the bytes
            // after it (no code: an empty run at the block's end, whose
            // bytes 64 and 65 lie in the buffer).
            const uint32_t at = (uint32_t)_tzcnt_u64(others);
            const uint64_t before = _bzhi_u64(~0ull, at);
            uint8_t* o = PutKept(part + k, v, kept & before);
            const uint32_t count = rle::RunCount(in[at]) & (0u - (uint32_t)(others != 0));
            Fill(o, (uint8_t)(in[at + 1] ^ flip), count);
            k = (uint32_t)(PutKept(o + count, v, kept & ~before) - part);
            q = next;
            continue;
        }
        if (others == 0) {
            k = (uint32_t)(PutKept(part + k, v, kept) - part);
            q = next;
            continue;
        }
        // Each run: the room of a block of literals and a run of 64.
        if (k + kBlockRoom > keep) break;
        uint64_t left = kept;  // kept bytes not yet stored
        for (uint64_t o = others; o != 0; o &= o - 1) {
            const uint32_t at = (uint32_t)_tzcnt_u64(o);
            k = (uint32_t)(PutKept(part + k, v, _bzhi_u64(left, at)) - part);
            left &= ~0ull << at;
            const uint32_t count = rle::RunCount(in[at]);
            Fill(part + k, (uint8_t)(in[at + 1] ^ flip), count);
            k += count;
            if (k + kBlockRoom > keep) {
                g->ioPos = (uint16_t)(block + at + 2);
                return k;
            }
        }
        k = (uint32_t)(PutKept(part + k, v, left) - part);
        q = next;
    }
    g->ioPos = (uint16_t)q;
    return k;
}

}  // namespace decoding

#else

namespace decoding {

// Never chosen on other CPUs (codec_path.h).
uint32_t DecodeBlocksAVX512(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep, uint8_t flip) {
    return DecodeBlocksScalar(g, part, k, keep, flip);
}

}  // namespace decoding

#endif

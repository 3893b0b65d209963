// The write pass's step for a whole 64-byte block of a line with 32-byte
// vectors (the run rule: encoder.cpp). Every stretch of equal bytes that
// ends in the block becomes its token at once, placed at the stretch's
// last byte: the value byte, after a code byte when the stretch is longer
// than one or its value cannot stand alone. The code bytes of all 64
// positions come from one scan of stretch starts, the codes and values are
// interleaved, and the kept bytes are gathered 8 at a time.
#pragma once

#include "block_masks.h"
#include "codec_path.h"
#include "gather_bytes.h"
#include "run_length.h"

#include <stdint.h>

namespace tokens {

// What a block step leaves to its caller. Declared on every target: the
// write pass names it in code that only x86-64 builds take.
struct BlockTokens {
    uint32_t written;  // bytes stored at the output
    int32_t tail;      // start (in the block) of a stretch it did not write, or -1
};

// Bytes a block step may store beyond the output's start: two per byte,
// and the rest of the last 8-byte store.
constexpr uint32_t kBlockOutput = 2 * 64 + 8;

}  // namespace tokens

#if defined(__x86_64__)

namespace tokens {

// Largest of each byte and all bytes before it in its 16-byte lane.
PCX_TARGET_AVX2 inline __m256i LaneRunningMax(__m256i v) {
    v = _mm256_max_epu8(v, _mm256_slli_si256(v, 1));
    v = _mm256_max_epu8(v, _mm256_slli_si256(v, 2));
    v = _mm256_max_epu8(v, _mm256_slli_si256(v, 4));
    return _mm256_max_epu8(v, _mm256_slli_si256(v, 8));
}

// Each lane's last byte in all its bytes.
PCX_TARGET_AVX2 inline __m256i LaneLast(__m256i v) { return _mm256_shuffle_epi8(v, _mm256_set1_epi8(15)); }

// The 32 code/value pairs of codes and values (positions 0..31 of each),
// the ones keep marks (code of position j at bit 2j, value at 2j + 1).
PCX_TARGET_AVX2 inline uint8_t* PutPairs(uint8_t* o, __m256i codes, __m256i values, uint64_t keep) {
    // Per lane: positions 0..7 and 16..23 in lo, 8..15 and 24..31 in hi.
    __m256i lo = _mm256_unpacklo_epi8(codes, values);
    __m256i hi = _mm256_unpackhi_epi8(codes, values);
    o = gather::PutKept(o, _mm256_castsi256_si128(lo), (uint32_t)keep);
    o = gather::PutKept(o, _mm256_castsi256_si128(hi), (uint32_t)(keep >> 16));
    o = gather::PutKept(o, _mm256_extracti128_si256(lo, 1), (uint32_t)(keep >> 32));
    return gather::PutKept(o, _mm256_extracti128_si256(hi, 1), (uint32_t)(keep >> 48));
}

// One block: p points at its 64 bytes, with the byte before them readable
// (the line's previous byte, or at the line's start one that differs from
// p[0]); after says whether the line's byte after the block equals p[63];
// live marks the bytes not yet written, which begin at a stretch's start.
// Writes the tokens of the stretches that end in the block, from o on
// (at most kBlockOutput bytes stored), and leaves to the caller the last
// stretch when it goes on past the block or is 64 bytes long (too long for
// one run).
PCX_TARGET_AVX2 inline BlockTokens Block(uint8_t* o, const uint8_t* p, bool after, uint64_t live, uint8_t flip) {
    const __m256i f = _mm256_set1_epi8((char)flip);
    const __m256i a = _mm256_loadu_si256((const __m256i*)p);
    const __m256i b = _mm256_loadu_si256((const __m256i*)(p + 32));
    const __m256i sameA = _mm256_cmpeq_epi8(a, _mm256_loadu_si256((const __m256i*)(p - 1)));
    const __m256i sameB = _mm256_cmpeq_epi8(b, _mm256_loadu_si256((const __m256i*)(p + 31)));
    const __m256i va = _mm256_xor_si256(a, f);
    const __m256i vb = _mm256_xor_si256(b, f);
    const uint64_t same = masks::AVX2::Join(sameA, sameB);
    const uint64_t high = masks::AVX2::Join(_mm256_and_si256(va, _mm256_slli_epi16(va, 1)),
                                            _mm256_and_si256(vb, _mm256_slli_epi16(vb, 1)));
    const uint64_t nextSame = (same >> 1) | ((uint64_t)after << 63);
    const uint64_t starts = ~same & live;
    uint64_t ends = ~nextSame & live;
    BlockTokens result{0, -1};
    if ((nextSame >> 63) != 0 || (same | 1) == ~0ull) {
        result.tail = 63 - __builtin_clzll(starts | 1);
        ends &= (1ull << result.tail) - 1;
    }
    if (ends == 0) return result;

    // Each byte's stretch start, plus one: a start holds its position plus
    // one, the other bytes 0, and the running largest carries the start
    // along its stretch (lane by lane, then across lanes).
    const __m256i plusOneA = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                              21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    const __m256i plusOneB = _mm256_add_epi8(plusOneA, _mm256_set1_epi8(32));
    __m256i startA = LaneRunningMax(_mm256_andnot_si256(sameA, plusOneA));
    __m256i startB = LaneRunningMax(_mm256_andnot_si256(sameB, plusOneB));
    __m256i lastA = LaneLast(startA);
    startA = _mm256_max_epu8(startA, _mm256_permute2x128_si256(lastA, lastA, 0x08));
    lastA = LaneLast(startA);
    startB = _mm256_max_epu8(startB, _mm256_permute2x128_si256(lastA, lastA, 0x11));
    __m256i lastB = LaneLast(startB);
    startB = _mm256_max_epu8(startB, _mm256_permute2x128_si256(lastB, lastB, 0x08));

    // At a stretch's last byte j its length is (j + 1) - (start + 1) + 1,
    // at most 63 here: its code byte adds that to C0.
    const __m256i runOfOne = _mm256_set1_epi8((char)rle::RunCode(1));
    __m256i codeA = _mm256_add_epi8(_mm256_sub_epi8(plusOneA, startA), runOfOne);
    __m256i codeB = _mm256_add_epi8(_mm256_sub_epi8(plusOneB, startB), runOfOne);

    // A code byte for a stretch of two or more (its last byte equals the one
    // before) or a value that cannot stand alone.
    const uint64_t coded = ends & (same | high);
    const uint64_t even = 0x5555555555555555ull;
    uint64_t keepA = _pdep_u64(coded & 0xFFFFFFFFu, even) | _pdep_u64(ends & 0xFFFFFFFFu, ~even);
    uint64_t keepB = _pdep_u64(coded >> 32, even) | _pdep_u64(ends >> 32, ~even);
    uint8_t* end = PutPairs(o, codeA, va, keepA);
    end = PutPairs(end, codeB, vb, keepB);
    result.written = (uint32_t)(end - o);
    return result;
}

// Block with 64-byte vectors and masks, with the same contract, except
// that at the line's start (lineStart) p is the line itself, with nothing
// readable before it. Stretch k
// of the block starts at the k-th start and ends at the k-th end, so the
// positions of both, packed by byte compress, give every run's length at
// once; codes and values are interleaved by a two-table byte permute, and
// the kept bytes packed and stored with one masked store per 64.
PCX_TARGET_AVX512 inline BlockTokens Block512(uint8_t* o, const uint8_t* p, bool lineStart, bool after, uint64_t live,
                                              uint8_t flip) {
    const __m512i a = _mm512_loadu_si512(p);
    const __m512i v = _mm512_xor_si512(a, _mm512_set1_epi8((char)flip));
    const __m512i before = lineStart ? masks::AVX512::BeforeLine(a) : _mm512_loadu_si512(p - 1);
    const uint64_t same = _mm512_cmpeq_epi8_mask(a, before);
    const uint64_t high = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8((char)rle::kRunMark));
    const uint64_t nextSame = (same >> 1) | ((uint64_t)after << 63);
    uint64_t starts = ~same & live;
    uint64_t ends = ~nextSame & live;
    BlockTokens result{0, -1};
    if ((nextSame >> 63) != 0 || (same | 1) == ~0ull) {
        result.tail = 63 - (int32_t)_lzcnt_u64(starts | 1);
        starts = _bzhi_u64(starts, (uint32_t)result.tail);
        ends = _bzhi_u64(ends, (uint32_t)result.tail);
    }
    if (ends == 0) return result;

    const __m512i position = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                             45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                                             27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
                                             8, 7, 6, 5, 4, 3, 2, 1, 0);
    // A stretch from s to e (at most 63 bytes here) has code C0 + e - s + 1.
    const __m512i codes =
        _mm512_add_epi8(_mm512_sub_epi8(_mm512_maskz_compress_epi8(ends, position),
                                        _mm512_maskz_compress_epi8(starts, position)),
                        _mm512_set1_epi8((char)rle::RunCode(1)));
    const __m512i values = _mm512_maskz_compress_epi8(ends, v);
    // Pair k as bytes 2k (code) and 2k + 1 (value): pairs 0..31, then 32..63.
    const __m512i pairsLo = _mm512_set_epi8(95, 31, 94, 30, 93, 29, 92, 28, 91, 27, 90, 26, 89, 25, 88, 24, 87, 23, 86,
                                            22, 85, 21, 84, 20, 83, 19, 82, 18, 81, 17, 80, 16, 79, 15, 78, 14, 77, 13,
                                            76, 12, 75, 11, 74, 10, 73, 9, 72, 8, 71, 7, 70, 6, 69, 5, 68, 4, 67, 3,
                                            66, 2, 65, 1, 64, 0);
    const __m512i pairsHi = _mm512_add_epi8(pairsLo, _mm512_set1_epi8(32));
    // A code byte for a stretch of two or more (its last byte equals the one
    // before) or a value that cannot stand alone; a value byte for each.
    const uint64_t coded = _pext_u64(ends & (same | high), ends);
    const uint64_t stretches = _bzhi_u64(~0ull, (uint32_t)_mm_popcnt_u64(ends));
    const uint64_t even = 0x5555555555555555ull;
    uint8_t* end = gather::PutKept(o, _mm512_permutex2var_epi8(codes, pairsLo, values),
                              _pdep_u64(coded, even) | _pdep_u64(stretches, ~even));
    if ((stretches >> 32) != 0) {
        end = gather::PutKept(end, _mm512_permutex2var_epi8(codes, pairsHi, values),
                         _pdep_u64(coded >> 32, even) | _pdep_u64(stretches >> 32, ~even));
    }
    result.written = (uint32_t)(end - o);
    return result;
}

}  // namespace tokens

#endif

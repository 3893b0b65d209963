// What the run rule needs to know of a line, 64 bytes at a time (bit j for
// byte j of the block), for the write pass and the count of the estimate:
// the masks in one coding per CPU kind (codec_path.h), then BlockOfLine.
#pragma once

#include "codec_path.h"
#include "run_length.h"
#include "wide_words.h"

#include <stdint.h>
#include <string.h>

namespace masks {

// Each coding reads the 64 bytes at p and the byte before them:
// SameAsBefore marks the bytes equal to the byte before them, High the bytes
// whose written value (byte ^ flip) has both top bits set. A coding may
// instead give a whole block's masks straight from the line (InLine).

// StretchAt gives the count of bytes equal to src[i] from i on, up to the
// end of the line, uncapped.

struct Scalar {
    static int32_t StretchAt(const uint8_t* src, int32_t i, int32_t length) {
        uint64_t v = wide::kEveryByte * src[i];
        int32_t j = i + 1;
        for (; length - j >= 8; j += 8) {
            uint64_t x = wide::Load(src + j) ^ v;
            if (x != 0) return j + (int32_t)wide::FirstNonZero(x) - i;
        }
        while (j < length && src[j] == src[i]) ++j;
        return j - i;
    }
    static uint64_t SameAsBefore(const uint8_t* p) {
        uint64_t m = 0;
        for (int t = 0; t < 8; t++) {
            m |= wide::GatherTopBits(wide::ZeroBytes(wide::Load(p + 8 * t) ^ wide::Load(p + 8 * t - 1))) << (8 * t);
        }
        return m;
    }
    static uint64_t High(const uint8_t* p, uint8_t flip) {
        const uint64_t flipWord = wide::kEveryByte * flip;
        uint64_t m = 0;
        for (int t = 0; t < 8; t++) m |= wide::GatherTopBits(wide::CodeBytes(wide::Load(p + 8 * t) ^ flipWord)) << (8 * t);
        return m;
    }
};

#if defined(__x86_64__)

struct AVX2 {
    PCX_TARGET_AVX2 static int32_t StretchAt(const uint8_t* src, int32_t i, int32_t length) {
        const __m256i v = _mm256_set1_epi8((char)src[i]);
        int32_t j = i + 1;
        for (; length - j >= 32; j += 32) {
            __m256i same = _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i*)(src + j)), v);
            uint32_t differs = ~(uint32_t)_mm256_movemask_epi8(same);
            if (differs != 0) return j + __builtin_ctz(differs) - i;
        }
        return j - i + Scalar::StretchAt(src, j - 1, length) - 1;
    }
    PCX_TARGET_AVX2 static uint64_t Join(__m256i lo, __m256i hi) {
        return (uint32_t)_mm256_movemask_epi8(lo) | (uint64_t)(uint32_t)_mm256_movemask_epi8(hi) << 32;
    }
    PCX_TARGET_AVX2 static uint64_t SameAsBefore(const uint8_t* p) {
        __m256i a = _mm256_loadu_si256((const __m256i*)p);
        __m256i b = _mm256_loadu_si256((const __m256i*)(p + 32));
        __m256i pa = _mm256_loadu_si256((const __m256i*)(p - 1));
        __m256i pb = _mm256_loadu_si256((const __m256i*)(p + 31));
        return Join(_mm256_cmpeq_epi8(a, pa), _mm256_cmpeq_epi8(b, pb));
    }
    // Both top bits: bit 7 of (x & x << 1) in each byte.
    PCX_TARGET_AVX2 static uint64_t High(const uint8_t* p, uint8_t flip) {
        __m256i f = _mm256_set1_epi8((char)flip);
        __m256i a = _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)p), f);
        __m256i b = _mm256_xor_si256(_mm256_loadu_si256((const __m256i*)(p + 32)), f);
        return Join(_mm256_and_si256(a, _mm256_slli_epi16(a, 1)), _mm256_and_si256(b, _mm256_slli_epi16(b, 1)));
    }
};

struct AVX512 {
    PCX_TARGET_AVX512 static int32_t StretchAt(const uint8_t* src, int32_t i, int32_t length) {
        const __m512i v = _mm512_set1_epi8((char)src[i]);
        int32_t j = i + 1;
        for (; length - j >= 64; j += 64) {
            uint64_t differs = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(src + j), v);
            if (differs != 0) return j + (int32_t)_tzcnt_u64(differs) - i;
        }
        // The rest, read no further than the line's end.
        uint64_t differs = _mm512_mask_cmpneq_epi8_mask(_bzhi_u64(~0ull, (uint32_t)(length - j)),
                                                        _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, (uint32_t)(length - j)), src + j), v);
        return (differs != 0 ? j + (int32_t)_tzcnt_u64(differs) : length) - i;
    }
    // The bytes before those of a line's first block: the block moved up
    // by one, after the complement of its first byte.
    PCX_TARGET_AVX512 static __m512i BeforeLine(__m512i a) {
        const __m512i back = _mm512_set_epi8(62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                                             43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
                                             24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,
                                             4, 3, 2, 1, 0, 0);
        return _mm512_mask_permutexvar_epi8(_mm512_ternarylogic_epi32(a, a, a, 0x55), ~1ull, back, a);
    }
    // The masks of a block straight from the line, its first and short last
    // blocks too: masked loads read nothing outside it, and the line's
    // first byte is compared with its own complement.
    PCX_TARGET_AVX512 static void InLine(const uint8_t* src, int32_t length, int32_t b, uint8_t flip, uint64_t* inLine,
                                         uint64_t* same, uint64_t* high) {
        __m512i a;
        if (length - b >= 64 && b > 0) {
            *inLine = ~0ull;
            a = _mm512_loadu_si512(src + b);
            *same = _mm512_cmpeq_epi8_mask(a, _mm512_loadu_si512(src + b - 1));
        } else {
            const int32_t n = length - b < 64 ? length - b : 64;
            *inLine = _bzhi_u64(~0ull, (uint32_t)n);
            a = _mm512_maskz_loadu_epi8(*inLine, src + b);
            __m512i before;
            if (b > 0) {
                before = _mm512_maskz_loadu_epi8(*inLine, src + b - 1);
            } else {
                before = BeforeLine(a);
            }
            *same = _mm512_mask_cmpeq_epi8_mask(*inLine, a, before);
        }
        *high = _mm512_mask_cmpge_epu8_mask(*inLine, _mm512_xor_si512(a, _mm512_set1_epi8((char)flip)),
                                            _mm512_set1_epi8((char)rle::kRunMark));
    }
};

#endif

// The masks of the bytes b .. b + 63 of a line of length bytes; bits beyond
// the line are 0.
struct LineBlock {
    uint64_t inLine;
    uint64_t same;      // equals the byte before it (never the line's first)
    uint64_t high;      // its written value is 0xC0 or above (cannot stand alone)
    uint64_t nextSame;  // the byte after it in the line equals it
};

template <class Masks>
inline __attribute__((always_inline)) LineBlock BlockOfLine(const uint8_t* src, int32_t length, int32_t b,
                                                            uint8_t flip) {
    LineBlock m;
    if constexpr (requires(uint64_t* w) { Masks::InLine(src, length, b, flip, w, w, w); }) {
        Masks::InLine(src, length, b, flip, &m.inLine, &m.same, &m.high);
    } else {
        int32_t n = length - b < 64 ? length - b : 64;
        const uint8_t* p = src + b;
        // A block without the byte before it in the line, or a short last
        // one, is copied after a byte that differs from the line's first.
        uint8_t pad[1 + 64];
        if (n < 64 || b == 0) {
            pad[0] = b > 0 ? src[b - 1] : (uint8_t)~src[0];
            memcpy(pad + 1, p, (size_t)n);
            memset(pad + 1 + n, 0, (size_t)(64 - n));
            p = pad + 1;
        }
        m.inLine = n == 64 ? ~0ull : (1ull << n) - 1;
        m.same = Masks::SameAsBefore(p) & m.inLine;
        m.high = Masks::High(p, flip) & m.inLine;
    }
    uint64_t after = b + 64 < length && src[b + 64] == src[b + 63] ? 1 : 0;
    m.nextSame = (m.same >> 1) | (after << 63);
    return m;
}

}  // namespace masks

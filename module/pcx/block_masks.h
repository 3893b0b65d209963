// Masks over 64 bytes of a line (bit j for byte j), in one coding per CPU
// kind (codec_path.h): the bytes equal to the byte before them, and the
// bytes whose written value (byte ^ flip) has both top bits set. Both read
// the byte before the block, which must be readable.
#pragma once

#include "codec_path.h"
#include "wide_words.h"

#include <stdint.h>

namespace masks {

struct Scalar {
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

#endif

}  // namespace masks

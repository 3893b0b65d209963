#include "byte_lookup.h"

#include <cstring>

namespace imageio {
namespace {

// Eight pixels a step from one load of the input, stored at once.
void LookUpPlain(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n) {
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint64_t eight, looked = 0;
        std::memcpy(&eight, in + x, 8);
        for (int k = 0; k < 8; ++k) looked |= (uint64_t)table[(eight >> (8 * k)) & 0xFF] << (8 * k);
        std::memcpy(out + x, &looked, 8);
    }
    for (; x < n; ++x) out[x] = table[in[x]];
}

#ifdef PCX_IMAGEIO_AVX2
// A byte shuffle looks up 16 entries, and gives 0 for an index byte with
// its top bit set. Adding 0x70 - 16k with unsigned saturation leaves the low
// four bits of v and clears the top bit exactly when v < 16 (k + 1), so
// shuffle k gives entry v & 15 of the table it shuffles for every v up to
// the end of block k of 16 entries, and 0 above. Shuffling the differences
// of neighbouring blocks (block k ^ block k + 1, the last block as it is)
// and combining with xor makes the sum telescope: v of block b gets
// block b's entry. Each half of the table takes eight shuffles, the upper
// one on v ^ 0x80, which puts the other half's bytes out of reach. A step
// of 32 equal bytes, most of a flat image's, takes one entry instead.
__attribute__((target("avx2"))) void LookUpAVX2(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n) {
    __m256i steps[16];
    for (int half = 0; half < 2; ++half) {
        const uint8_t* blocks = table + 128 * half;
        for (int k = 0; k < 8; ++k) {
            __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * k));
            if (k < 7)
                step = _mm_xor_si128(step, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * (k + 1))));
            steps[8 * half + k] = _mm256_broadcastsi128_si256(step);
        }
    }
    const __m256i upper = _mm256_set1_epi8((char)0x80);
    size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        const __m256i first = _mm256_broadcastb_epi8(_mm256_castsi256_si128(v));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, first)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_set1_epi8((char)table[in[x]]));
            continue;
        }
        const __m256i high = _mm256_xor_si256(v, upper);
        __m256i low = _mm256_setzero_si256(), top = _mm256_setzero_si256();
        for (int k = 0; k < 8; ++k) {
            const __m256i reach = _mm256_set1_epi8((char)(0x70 - 16 * k));
            low = _mm256_xor_si256(low, _mm256_shuffle_epi8(steps[k], _mm256_adds_epu8(v, reach)));
            top = _mm256_xor_si256(top, _mm256_shuffle_epi8(steps[8 + k], _mm256_adds_epu8(high, reach)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(low, top));
    }
    LookUpPlain(table, in + x, out + x, n - x);
}

// Two-table byte permutes look up 128 entries by the low seven bits; the
// top bit picks the half. The last step's bytes are read and stored under
// a mask, so no byte beyond n is touched.
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,bmi2"))) void LookUpAVX512(const uint8_t* table,
                                                                                   const uint8_t* in, uint8_t* out,
                                                                                   size_t n) {
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    for (size_t x = 0; x < n; x += 64) {
        const __mmask64 live = n - x >= 64 ? ~0ull : _bzhi_u64(~0ull, (unsigned)(n - x));
        const __m512i v = _mm512_maskz_loadu_epi8(live, in + x);
        const __m512i low = _mm512_permutex2var_epi8(t0, v, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, v, t3);
        _mm512_mask_storeu_epi8(out + x, live, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high));
    }
}
#endif

}  // namespace

void LookUpBytes(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n, VectorPath path) {
#ifdef PCX_IMAGEIO_AVX2
    switch (ChosenPath(path)) {
        case VectorPath::AVX512: return LookUpAVX512(table, in, out, n);
        case VectorPath::AVX2: return LookUpAVX2(table, in, out, n);
        default: break;
    }
#else
    (void)path;
#endif
    LookUpPlain(table, in, out, n);
}

}  // namespace imageio

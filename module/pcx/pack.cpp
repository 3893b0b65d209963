// Packing one byte per pixel into the four one-bit planes of a 16-colour
// scanline: bit k of a pixel's index goes to plane k, leftmost pixel in the
// top bit of each plane byte, every unused bit 0.
#include "codec_path.h"
#include "pcx.h"
#include "wide_words.h"

#include <string.h>

namespace {

// Bit k of eight pixels (a word, the leftmost pixel first in memory) as one
// plane byte, the leftmost pixel in the top bit: the multiplication moves
// the bit of byte j to bit 63 - j, and no two of them meet or carry.
inline uint8_t GatherPlane(uint64_t pixels, int k) {
    return (uint8_t)((((pixels >> k) & wide::kEveryByte) * 0x8040201008040201ull) >> 56);
}

#if defined(__x86_64__)
// Thirty-two pixels at a time: with each group of eight put in reverse
// order, bit k of every pixel moved to its byte's top bit gives plane k's
// four bytes, the leftmost pixel in the top bit. Returns the pixels done.
PCX_TARGET_AVX2 uint32_t PackPlanesAVX2(const uint8_t* src, uint32_t pixels, uint8_t* plane, uint32_t q) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                             1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    uint32_t x = 0;
    for (; pixels - x >= 32; x += 32) {
        __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(src + x)), reverse);
        uint32_t bits[4] = {(uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(v, 7)),
                            (uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(v, 6)),
                            (uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(v, 5)),
                            (uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(v, 4))};
        for (int k = 0; k < 4; k++) {
            uint8_t* to = plane + (size_t)k * q + x / 8;
            for (int i = 0; i < 4; i++) to[i] = (uint8_t)(bits[k] >> (8 * i));
        }
    }
    return x;
}

// Byte 16k + j of the packed planes is byte k of group j (of 16 groups of
// eight pixels), for the byte permute below.
struct PlaneOrder {
    alignas(64) uint8_t at[64];
};
constexpr PlaneOrder MakePlaneOrder() {
    PlaneOrder o{};
    for (int i = 0; i < 64; i++) o.at[i] = (uint8_t)(8 * (i % 16) + i / 16);
    return o;
}
constexpr PlaneOrder kPlaneOrder = MakePlaneOrder();

// The 16-byte lane k of a vector. GCC 12's plain extract and cast take an
// undefined vector that -Wuninitialized warns of; the zero-masked extract,
// with every element kept, compiles to the same instruction.
PCX_TARGET_AVX512 inline __m128i Lane(__m512i v, int k) {
    switch (k) {
        case 0: return _mm512_maskz_extracti32x4_epi32(0xF, v, 0);
        case 1: return _mm512_maskz_extracti32x4_epi32(0xF, v, 1);
        case 2: return _mm512_maskz_extracti32x4_epi32(0xF, v, 2);
        default: return _mm512_maskz_extracti32x4_epi32(0xF, v, 3);
    }
}

// A hundred and twenty-eight pixels at a time, the whole row: each group of
// eight is taken as an 8x8 bit matrix (pixel j in byte j), whose GF(2)
// product with the constant picks bit k of every pixel into byte k of the
// group, the leftmost pixel in the top bit; a byte permute then puts the
// sixteen bytes of plane k together. The last pixels are loaded as 0 and
// stored with masks, so no byte beyond the row or a plane line is touched.
PCX_TARGET_AVX512 void PackPlanesAVX512(const uint8_t* src, uint32_t pixels, uint8_t* plane, uint32_t q) {
    const __m512i bitK = _mm512_set1_epi64((long long)0x8040201008040201ull);  // byte k: 1 << k
    const __m512i gather = _mm512_load_si512(kPlaneOrder.at);
    for (uint32_t x = 0; x < pixels; x += 128) {
        uint32_t n = pixels - x;
        __m512i a, b;
        if (n >= 128) {
            a = _mm512_loadu_si512(src + x);
            b = _mm512_loadu_si512(src + x + 64);
        } else {
            a = _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, n), src + x);
            b = _mm512_maskz_loadu_epi8(n > 64 ? _bzhi_u64(~0ull, n - 64) : 0, src + x + 64);
        }
        a = _mm512_gf2p8affine_epi64_epi8(bitK, a, 0);
        b = _mm512_gf2p8affine_epi64_epi8(bitK, b, 0);
        __m512i lines = _mm512_permutex2var_epi8(a, gather, b);
        uint8_t* to = plane + x / 8;
        if (n >= 128) {
            for (int k = 0; k < 4; k++) _mm_storeu_si128((__m128i*)(to + (size_t)k * q), Lane(lines, k));
        } else {
            __mmask16 m = (__mmask16)_bzhi_u32(0xFFFF, (n + 7) / 8);  // the plane bytes the pixels fill
            for (int k = 0; k < 4; k++) _mm_mask_storeu_epi8(to + (size_t)k * q, m, Lane(lines, k));
        }
    }
}
#endif

}  // namespace

extern "C" {

void encodebytes_1bit4plane(GlobalData* g, const uint8_t* src) {
    uint32_t q = PlaneLineBytes(g->host->imageColumns);
    uint8_t* plane = g->planeBuffer;
    memset(plane, 0, 4 * (size_t)q);

    int32_t columns = g->host->imageColumns;
    if (columns < 1) return;
    uint32_t pixels = (uint32_t)columns;
    uint32_t done = 0;
#if defined(__x86_64__)
    uint8_t path = CodecPathOf(g);
    if (path == kCodecAVX512) {
        PackPlanesAVX512(src, pixels, plane, q);
        return;
    }
    if (path == kCodecAVX2) done = PackPlanesAVX2(src, pixels, plane, q);
#endif

    for (uint32_t x0 = done, byte = done / 8; x0 < pixels; x0 += 8, byte++) {
        uint64_t v;
        if (pixels - x0 >= 8) {
            v = wide::Load(src + x0);
        } else {
            // Pixels beyond the row are 0, so their bits stay clear.
            uint8_t last[8] = {};
            memcpy(last, src + x0, pixels - x0);
            v = wide::Load(last);
        }
        plane[byte] = GatherPlane(v, 0);
        plane[q + byte] = GatherPlane(v, 1);
        plane[2 * q + byte] = GatherPlane(v, 2);
        plane[3 * q + byte] = GatherPlane(v, 3);
    }
}

}  // extern "C"

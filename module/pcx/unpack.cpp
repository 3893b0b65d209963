// Plane unpackers: a decoded scanline in the plane buffer becomes one byte
// per pixel in the host's row.
//
// The decoder lays plane part k at k * partStride of the plane buffer and
// makes the first partUsed bytes of every part hold data or 0, which covers
// every byte read here, so nothing outside the buffer is looked at.
//
// Pixel x lies in byte x / 8 of each 1-bit plane, bit 7 - x % 8 (leftmost
// pixel in the top bit); plane k is worth 2^k. Packed pixels of 2 and 4 bits
// put the leftmost pixel in the top bits of their byte.
#include "codec_path.h"
#include "pcx.h"
#include "wide_words.h"

#include <stddef.h>
#include <string.h>

namespace {

// The eight bits of a plane byte as eight bytes of 0 or 1, the leftmost
// pixel (the top bit) first in memory.
inline uint64_t SpreadBits(uint8_t b) {
    return ((b * 0x8040201008040201ull) & wide::kTopBits) >> 7;
}

// Stores the n (1 to 8) first bytes of a word of pixels.
inline void StorePixels(uint8_t* dest, uint64_t pixels, uint32_t n) {
    if (n == 8) {
        wide::Store(dest, pixels);
        return;
    }
    uint8_t word[8];
    wide::Store(word, pixels);
    memcpy(dest, word, n);
}

// Eight pixels per plane byte: each plane's spread bits, weighted by the
// plane's bitMask entry (a shift by k), make the pixels' bytes. Starts at
// pixel x0 (a multiple of 8).
template <int kPlanes>
void UnpackBitPlanesFrom(GlobalData* g, uint8_t* dest, uint32_t x0) {
    const uint32_t pixels = (uint32_t)g->host->imageColumns;
    for (uint32_t x = x0, at = x0 / 8; x < pixels; x += 8, at++) {
        uint64_t v = 0;
        for (int k = 0; k < kPlanes; k++) v |= SpreadBits(g->planeBuffer[(size_t)k * g->partStride + at]) * g->bitMask[k];
        StorePixels(dest + x, v, pixels - x < 8 ? pixels - x : 8);
    }
}

#if defined(__x86_64__)
// Thirty-two pixels at a time: each plane's four bytes are spread to one
// byte per bit, the leftmost pixel (the top bit) first, and weighted by the
// plane's bitMask entry.
template <int kPlanes>
PCX_TARGET_AVX2 uint32_t UnpackBitPlanesAVX2(GlobalData* g, uint8_t* dest) {
    const uint32_t pixels = (uint32_t)g->host->imageColumns;
    const __m256i byteOf = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                                            3, 3, 3, 3, 3, 3);
    const __m256i bitOf = _mm256_set1_epi64x((long long)0x0102040810204080ull);
    uint32_t x = 0;
    for (; pixels - x >= 32; x += 32) {
        __m256i v = _mm256_setzero_si256();
        for (int k = 0; k < kPlanes; k++) {
            uint32_t four;
            memcpy(&four, g->planeBuffer + (size_t)k * g->partStride + x / 8, 4);
            __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32((int)four), byteOf);
            __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bitOf), bitOf);
            v = _mm256_or_si256(v, _mm256_and_si256(set, _mm256_set1_epi8((char)g->bitMask[k])));
        }
        _mm256_storeu_si256((__m256i*)(dest + x), v);
    }
    return x;
}
#endif

template <int kPlanes>
void UnpackBitPlanes(GlobalData* g, uint8_t* dest) {
    if (g->host->imageColumns < 1) return;
    uint32_t x = 0;
#if defined(__x86_64__)
    if (HasAVX2(CodecPathOf(g))) x = UnpackBitPlanesAVX2<kPlanes>(g, dest);
#endif
    UnpackBitPlanesFrom<kPlanes>(g, dest, x);
}

// The four 2-bit pixels of a byte, one per byte: the spread bits hold each
// pixel's high bit (worth 2) in an even byte and its low bit in the odd one
// after it; the sums are then closed up.
inline uint64_t TwoBitPixels(uint8_t b) {
    const uint64_t evenBytes = 0x00FF00FF00FF00FFull;
    uint64_t s = SpreadBits(b);
    uint64_t t = (s & evenBytes) * 2 + ((s >> 8) & evenBytes);
    t = (t | (t >> 8)) & 0x0000FFFF0000FFFFull;
    return (t | (t >> 16)) & 0xFFFFFFFFull;
}

}  // namespace

extern "C" {

void decodebytes_1bit2plane(GlobalData* g, uint8_t* dest) { UnpackBitPlanes<2>(g, dest); }
void decodebytes_1bit3plane(GlobalData* g, uint8_t* dest) { UnpackBitPlanes<3>(g, dest); }
void decodebytes_1bit4plane(GlobalData* g, uint8_t* dest) { UnpackBitPlanes<4>(g, dest); }

void decodebytes_2bit1plane(GlobalData* g, uint8_t* dest) {
    int32_t columns = g->host->imageColumns;
    if (columns < 1) return;
    const uint8_t* p = g->planeBuffer;
    uint32_t pixels = (uint32_t)columns;
    for (uint32_t x = 0; x < pixels; x += 8, p += 2) {
        uint64_t v = TwoBitPixels(p[0]) | (pixels - x > 4 ? TwoBitPixels(p[1]) << 32 : 0);
        StorePixels(dest + x, v, pixels - x < 8 ? pixels - x : 8);
    }
}

// Two pixels per byte, high nibble first.
void decodebytes_4bit1plane(GlobalData* g, uint8_t* dest) {
    int32_t columns = g->host->imageColumns;
    if (columns < 1) return;
    const uint8_t* p = g->planeBuffer;
    int32_t pairs = columns / 2;
    for (int32_t i = 0; i < pairs; i++) {
        dest[2 * i] = (uint8_t)(p[i] >> 4);
        dest[2 * i + 1] = (uint8_t)(p[i] & 0x0F);
    }
    if (columns & 1) dest[columns - 1] = (uint8_t)(p[pairs] >> 4);
}

}  // extern "C"

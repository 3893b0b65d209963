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

// Byte 8j + 7 - k of a spread block is byte j of plane k's sixteen (bytes
// 16k to 16k + 15 of the loaded lines); the first block takes groups 0 to 7,
// the second 8 to 15.
struct SpreadOrder {
    alignas(64) uint8_t at[128];
};
constexpr SpreadOrder MakeSpreadOrder() {
    SpreadOrder o{};
    for (int i = 0; i < 128; i++) o.at[i] = (uint8_t)(16 * (7 - i % 8) + i / 8);
    return o;
}
constexpr SpreadOrder kSpreadOrder = MakeSpreadOrder();

// Sixteen bytes of each plane from pixel x on, plane k in bytes 16k to
// 16k + 15, the bytes past the n pixels' read as 0 and those of planes the
// scanline lacks left 0.
template <int kPlanes>
PCX_TARGET_AVX512 inline __m512i PlaneLines(const GlobalData* g, uint32_t x, uint32_t n) {
    __m512i lines = _mm512_setzero_si512();
    const __mmask16 bytes = (__mmask16)_bzhi_u32(0xFFFF, (n + 7) / 8);
    for (int k = 0; k < kPlanes; k++) {
        const uint8_t* from = g->planeBuffer + (size_t)k * g->partStride + x / 8;
        __m128i line = n >= 128 ? _mm_loadu_si128((const __m128i*)from) : _mm_maskz_loadu_epi8(bytes, from);
        lines = _mm512_mask_broadcast_i32x4(lines, (__mmask16)(0xF << 4 * k), line);
    }
    return lines;
}

// A hundred and twenty-eight pixels at a time, the whole row: the planes'
// bytes for each group of eight pixels make an 8x8 bit matrix (plane k in
// byte 7 - k, planes the scanline lacks 0), whose GF(2) product with the
// constant picks bit 7 - i of every plane into pixel i's byte, plane k at
// bit k: its weight, 2^k, as the bitMask entries are. The last pixels are
// read and stored with masks, so no byte beyond the planes' or the row's is
// touched.
template <int kPlanes>
PCX_TARGET_AVX512 void UnpackBitPlanesAVX512(GlobalData* g, uint8_t* dest) {
    const uint32_t pixels = (uint32_t)g->host->imageColumns;
    const __m512i bitOfPixel = _mm512_set1_epi64((long long)0x0102040810204080ull);  // byte i: 1 << (7 - i)
    const __m512i firstGroups = _mm512_load_si512(kSpreadOrder.at);
    const __m512i lastGroups = _mm512_load_si512(kSpreadOrder.at + 64);
    // Bytes 4 to 7 of every group, those of the four planes' lines; the
    // others, which would pick the lines again, are 0.
    const __mmask64 planeBytes = (__mmask64)(wide::kEveryByte * 0xF0);
    for (uint32_t x = 0; x < pixels; x += 128) {
        uint32_t n = pixels - x;
        __m512i lines = PlaneLines<kPlanes>(g, x, n);
        __m512i first = _mm512_maskz_permutexvar_epi8(planeBytes, firstGroups, lines);
        __m512i last = _mm512_maskz_permutexvar_epi8(planeBytes, lastGroups, lines);
        first = _mm512_gf2p8affine_epi64_epi8(bitOfPixel, first, 0);
        last = _mm512_gf2p8affine_epi64_epi8(bitOfPixel, last, 0);
        if (n >= 128) {
            _mm512_storeu_si512(dest + x, first);
            _mm512_storeu_si512(dest + x + 64, last);
        } else {
            _mm512_mask_storeu_epi8(dest + x, _bzhi_u64(~0ull, n), first);
            if (n > 64) _mm512_mask_storeu_epi8(dest + x + 64, _bzhi_u64(~0ull, n - 64), last);
        }
    }
}
#endif

template <int kPlanes>
void UnpackBitPlanes(GlobalData* g, uint8_t* dest) {
    if (g->host->imageColumns < 1) return;
    uint32_t x = 0;
#if defined(__x86_64__)
    uint8_t path = CodecPathOf(g);
    if (path == kCodecAVX512) {
        UnpackBitPlanesAVX512<kPlanes>(g, dest);
        return;
    }
    if (path == kCodecAVX2) x = UnpackBitPlanesAVX2<kPlanes>(g, dest);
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

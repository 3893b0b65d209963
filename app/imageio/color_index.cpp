#include "color_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace imageio {
namespace {

// Pixel i's colour as a key: its three bytes in a 4-byte load.
uint32_t KeyAt(const uint8_t* rgb, size_t i) {
    uint32_t word;
    std::memcpy(&word, rgb + 3 * i, 4);
    return word & 0xFFFFFFu;
}

// Whether the 8 pixels (24 bytes) at rgb are one colour: every byte equals
// the one three further on, compared a word at a time.
bool SameColor8(const uint8_t* rgb) {
    uint64_t a[3], b[3];
    std::memcpy(&a[0], rgb, 8);
    std::memcpy(&b[0], rgb + 3, 8);
    std::memcpy(&a[1], rgb + 8, 8);
    std::memcpy(&b[1], rgb + 11, 8);
    std::memcpy(&a[2], rgb + 13, 8);
    std::memcpy(&b[2], rgb + 16, 8);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
}

}  // namespace

ColorIndex::ColorIndex(int limit, VectorPath path) : limit_(std::clamp(limit, 1, 256)), path_(ChosenPath(path)) {
    std::fill(std::begin(keys_), std::end(keys_), kEmpty);
    // Key 0 belongs to one line, key 1 to another: each empty line gets
    // one that is not its own.
    for (size_t line = 0; line < std::size(cache_); ++line) cache_[line] = CacheLine(0) != line ? 0u : 1u << 8;
}

// Pixel i's index, from the cache when it is there; -1 when its colour would
// be one too many.
inline int ColorIndex::IndexOf(const uint8_t* rgb, size_t i, std::array<hostkit::Color, 256>& palette) {
    const uint32_t key = KeyAt(rgb, i);
    const uint32_t entry = cache_[CacheLine(key)];
    if ((entry >> 8) == key) [[likely]]
        return (int)(entry & 0xFF);
    return Miss(rgb, i, palette);
}

// Pixel i's index from the table, adding its colour when it is new, and
// into the cache.
int ColorIndex::Miss(const uint8_t* rgb, size_t i, std::array<hostkit::Color, 256>& palette) {
    const uint32_t key = KeyAt(rgb, i);
    size_t slot = (key * 2654435761u) >> (32 - kBits);
    while (keys_[slot] != key && keys_[slot] != kEmpty) slot = (slot + 1) & (kSlots - 1);
    if (keys_[slot] == kEmpty) {
        if (size_ == limit_) return -1;
        keys_[slot] = key;
        values_[slot] = (uint8_t)size_;
        palette[(size_t)size_++] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    }
    cache_[CacheLine(key)] = key << 8 | values_[slot];
    return values_[slot];
}

// Pixels from to to one by one.
inline bool ColorIndex::IndexOneByOne(const uint8_t* rgb, size_t from, size_t to, uint8_t* out,
                                      std::array<hostkit::Color, 256>& palette) {
    for (size_t i = from; i < to; ++i) {
        int value = IndexOf(rgb, i, palette);
        if (value < 0) return false;
        out[i] = (uint8_t)value;
    }
    return true;
}

// Pixels i to i + 7, of pixel i's colour, with one lookup.
inline bool ColorIndex::IndexOneColor8(const uint8_t* rgb, size_t i, uint8_t* out,
                                       std::array<hostkit::Color, 256>& palette) {
    int value = IndexOf(rgb, i, palette);
    if (value < 0) return false;
    std::memset(out + i, value, 8);
    return true;
}

bool ColorIndex::IndexPixels(const uint8_t* rgb, size_t n, uint8_t* out, std::array<hostkit::Color, 256>& palette) {
#ifdef PCX_IMAGEIO_AVX2
    if (path_ == VectorPath::AVX512) return IndexPixelsAVX512(rgb, n, out, palette);
    if (path_ == VectorPath::AVX2) return IndexPixelsAVX2(rgb, n, out, palette);
#endif
    return IndexPixelsPlain(rgb, n, out, palette);
}

// Eight pixels of one colour, what flat artwork is made of, are looked up
// once.
bool ColorIndex::IndexPixelsPlain(const uint8_t* rgb, size_t n, uint8_t* out,
                                  std::array<hostkit::Color, 256>& palette) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const bool ok =
            SameColor8(rgb + 3 * i) ? IndexOneColor8(rgb, i, out, palette) : IndexOneByOne(rgb, i, i + 8, out, palette);
        if (!ok) return false;
    }
    return IndexOneByOne(rgb, i, n, out, palette);
}

// Looks for a multiplier that gives each colour so far a slot of its own
// among 32; one in fifty or so does for sixteen colours.
void ColorIndex::PlanFewColors() {
    fewFor_ = size_;
    fewMul_ = 0;
    if (size_ > kFewColors) return;
    uint32_t keys[kFewColors];
    uint8_t values[kFewColors];
    int count = 0;
    for (size_t slot = 0; slot < kSlots; ++slot) {
        if (keys_[slot] == kEmpty) continue;
        keys[count] = keys_[slot];
        values[count++] = values_[slot];
    }
    uint32_t candidate = 2654435761u;
    for (int attempt = 0; attempt < 4096; ++attempt, candidate = candidate * 1664525u + 1013904223u) {
        const uint32_t mul = candidate | 1;
        uint32_t taken = 0;
        int k = 0;
        for (; k < count && !(taken >> ((keys[k] * mul) >> 27) & 1); ++k) taken |= 1u << ((keys[k] * mul) >> 27);
        if (k < count) continue;
        for (uint32_t slot = 0; slot < 32; ++slot) {
            uint32_t other = 0;
            while ((other * mul) >> 27 == slot) ++other;
            few_[slot] = other << 8;
        }
        for (k = 0; k < count; ++k) few_[(keys[k] * mul) >> 27] = keys[k] << 8 | values[k];
        fewMul_ = mul;
        return;
    }
}

#ifdef PCX_IMAGEIO_AVX2
// As the plain path, but the eight keys of a mixed step are spread into
// eight words, hashed, and their cache entries gathered at once; when all
// eight are there, their indices are the entries' low bytes. A step with a
// colour not in the cache goes pixel by pixel.
__attribute__((target("avx2"))) bool ColorIndex::IndexPixelsAVX2(const uint8_t* rgb, size_t n, uint8_t* out,
                                                                 std::array<hostkit::Color, 256>& palette) {
    // Pixels 0-3 to the low lane and 4-7 to the high one, then each pixel's
    // three bytes to the low three of a word.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i golden = _mm256_set1_epi32((int)2654435761u);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* eight = rgb + 3 * i;
        if (SameColor8(eight)) {
            if (!IndexOneColor8(rgb, i, out, palette)) return false;
            continue;
        }
        // 32 bytes from the step's 24: kReadPast covers the last step's.
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(eight));
        const __m256i keys = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(raw, lanes), spread);
        const __m256i lines = _mm256_srli_epi32(_mm256_mullo_epi32(keys, golden), 32 - kCacheBits);
        const __m256i entries = _mm256_i32gather_epi32(reinterpret_cast<const int*>(cache_), lines, 4);
        const __m256i hit = _mm256_cmpeq_epi32(_mm256_srli_epi32(entries, 8), keys);
        if (_mm256_movemask_epi8(hit) != -1) {
            if (!IndexOneByOne(rgb, i, i + 8, out, palette)) return false;
            continue;
        }
        const __m256i values = _mm256_shuffle_epi8(entries, lowBytes);
        const uint64_t packed =
            (uint32_t)_mm256_extract_epi32(values, 0) | (uint64_t)(uint32_t)_mm256_extract_epi32(values, 4) << 32;
        std::memcpy(out + i, &packed, 8);
    }
    return IndexOneByOne(rgb, i, n, out, palette);
}

// GCC 12 takes the undefined vectors that its AVX-512 intrinsics start
// from for variables used before they are set.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// As the AVX2 path, sixteen pixels a step: a byte permute spreads the
// step's 48 bytes into sixteen keys, and a narrowing move packs the
// entries' low bytes. While there are few colours, their entries come from
// the table in two registers instead of a gather, which costs as much as
// sixteen loads. A step of one colour is looked up once.
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"))) bool ColorIndex::IndexPixelsAVX512(
    const uint8_t* rgb, size_t n, uint8_t* out, std::array<hostkit::Color, 256>& palette) {
    // Word k takes bytes 3k to 3k + 2; its fourth byte is cleared.
    const __m512i spread =
        _mm512_setr_epi32(0x020100, 0x050403, 0x080706, 0x0B0A09, 0x0E0D0C, 0x11100F, 0x141312, 0x171615, 0x1A1918,
                          0x1D1C1B, 0x201F1E, 0x232221, 0x262524, 0x292827, 0x2C2B2A, 0x2F2E2D);
    const __mmask64 keyBytes = 0x7777777777777777ull;
    const __m512i golden = _mm512_set1_epi32((int)2654435761u);
    __m512i fewLow = _mm512_loadu_si512(few_), fewHigh = _mm512_loadu_si512(few_ + 16);
    __m512i fewMul = _mm512_set1_epi32((int)fewMul_);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // 64 bytes from the step's 48: kReadPast covers the last step's. A
        // load under a mask of 48 bytes costs more than the rest of a step.
        const __m512i raw = _mm512_loadu_si512(rgb + 3 * i);
        const __m512i keys = _mm512_maskz_permutexvar_epi8(keyBytes, spread, raw);
        const __m512i first = _mm512_permutexvar_epi32(_mm512_setzero_si512(), keys);
        if (_mm512_cmpeq_epi32_mask(keys, first) == 0xFFFF) {
            const int value = IndexOf(rgb, i, palette);
            if (value < 0) return false;
            std::memset(out + i, value, 16);
            continue;
        }
        if (fewFor_ != size_) {
            PlanFewColors();
            fewLow = _mm512_loadu_si512(few_);
            fewHigh = _mm512_loadu_si512(few_ + 16);
            fewMul = _mm512_set1_epi32((int)fewMul_);
        }
        __m512i entries;
        if (fewMul_ != 0) {
            const __m512i slots = _mm512_srli_epi32(_mm512_mullo_epi32(keys, fewMul), 27);
            entries = _mm512_permutex2var_epi32(fewLow, slots, fewHigh);
        } else {
            const __m512i lines = _mm512_srli_epi32(_mm512_mullo_epi32(keys, golden), 32 - kCacheBits);
            entries = _mm512_i32gather_epi32(lines, reinterpret_cast<const int*>(cache_), 4);
        }
        if (_mm512_cmpeq_epi32_mask(_mm512_srli_epi32(entries, 8), keys) != 0xFFFF) {
            if (!IndexOneByOne(rgb, i, i + 16, out, palette)) return false;
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtepi32_epi8(entries));
    }
    return IndexOneByOne(rgb, i, n, out, palette);
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace imageio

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

ColorIndex::ColorIndex(int limit, VectorPath path) : limit_(std::clamp(limit, 1, 256)), avx2_(TakesAVX2(path)) {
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
    if (avx2_) return IndexPixelsAVX2(rgb, n, out, palette);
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
#endif

}  // namespace imageio

// Colour -> palette index for at most 256 colours, indices given in the
// order colours are added: the exact colour indexing of an RGB image.
#pragma once

#include "image.h"
#include "vector_path.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace imageio {

// An exact open-addressing table, and in front of it a direct-mapped cache
// large enough that the image's colours rarely evict each other, so most
// pixels cost one load and one compare. Every path gives the same indices.
class ColorIndex {
public:
    // Bytes that IndexPixels may read past its last pixel.
    static constexpr size_t kReadPast = 16;

    // At most limit colours (1..256), by path: one pixel a step, or eight
    // (AVX2) or sixteen (AVX-512), their cache entries gathered at once.
    explicit ColorIndex(int limit, VectorPath path = VectorPath::Best);

    // How many colours have been added.
    int size() const { return size_; }

    // Indexes n RGB pixels into out, adding new colours to palette; false
    // when there would be more than the limit. rgb must have kReadPast
    // readable bytes past its n pixels.
    bool IndexPixels(const uint8_t* rgb, size_t n, uint8_t* out, std::array<hostkit::Color, 256>& palette);

private:
    static constexpr int kBits = 10;
    static constexpr size_t kSlots = size_t{1} << kBits;
    static constexpr int kCacheBits = 15;
    static constexpr uint32_t kEmpty = 0xffffffffu;  // no key has the top bits set

    static size_t CacheLine(uint32_t key) { return (key * 2654435761u) >> (32 - kCacheBits); }

    int IndexOf(const uint8_t* rgb, size_t i, std::array<hostkit::Color, 256>& palette);
    int Miss(const uint8_t* rgb, size_t i, std::array<hostkit::Color, 256>& palette);
    bool IndexOneByOne(const uint8_t* rgb, size_t from, size_t to, uint8_t* out,
                       std::array<hostkit::Color, 256>& palette);
    bool IndexOneColor8(const uint8_t* rgb, size_t i, uint8_t* out, std::array<hostkit::Color, 256>& palette);
    bool IndexPixelsPlain(const uint8_t* rgb, size_t n, uint8_t* out, std::array<hostkit::Color, 256>& palette);
    bool IndexPixelsAVX2(const uint8_t* rgb, size_t n, uint8_t* out, std::array<hostkit::Color, 256>& palette);
    bool IndexPixelsAVX512(const uint8_t* rgb, size_t n, uint8_t* out, std::array<hostkit::Color, 256>& palette);
    void PlanFewColors();

    int limit_;
    VectorPath path_;  // the one taken
    int size_ = 0;
    uint32_t keys_[kSlots];
    uint8_t values_[kSlots] = {};
    // Line l holds key << 8 | index, for a key of line l; an empty line a
    // key of another line, which no lookup of it can match.
    uint32_t cache_[size_t{1} << kCacheBits];
    // For at most kFewColors colours, the AVX-512 path's table in two
    // registers: when every colour so far has a slot of its own under
    // multiplier fewMul_, slot (key * fewMul_) >> 27 holds key << 8 |
    // index, and every other slot a key of another slot. fewMul_ is 0 when
    // there is no such table; fewFor_ is the size it was planned for.
    static constexpr int kFewColors = 16;
    int fewFor_ = -1;
    uint32_t fewMul_ = 0;
    uint32_t few_[32] = {};
};

}  // namespace imageio

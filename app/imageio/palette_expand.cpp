#include "palette_expand.h"

#include <cstring>

namespace imageio {
namespace {

// Each pixel stores its entry's four bytes and advances three, overwriting
// the byte after it, which the next pixel (or the spare byte after the row)
// takes. Stores that overlap only each other keep the loads of the next
// entries free to go ahead. Eight equal pixels, most of a flat image's,
// store their colour's 24 bytes in three.
void ExpandPlain(const uint8_t (*colors)[4], const uint8_t* __restrict in, uint8_t* __restrict out, size_t width) {
    size_t x = 0;
    int repeated = -1;  // the pixel value whose eight colours repeat holds
    uint8_t repeat[24];
    for (; x + 8 <= width; x += 8, out += 24) {
        uint64_t eight;
        std::memcpy(&eight, in + x, 8);
        if (eight == (eight & 0xFF) * 0x0101010101010101u) {
            if (in[x] != repeated) {
                repeated = in[x];
                for (int k = 0; k < 8; ++k) std::memcpy(repeat + 3 * k, colors[repeated], 3);
            }
            std::memcpy(out, repeat, sizeof repeat);
            continue;
        }
        for (int k = 0; k < 8; ++k) std::memcpy(out + 3 * k, colors[in[x + k]], 4);
    }
    for (; x < width; ++x, out += 3) std::memcpy(out, colors[in[x]], 4);
}

#ifdef PCX_IMAGEIO_AVX2
#define PCX_TARGET_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,bmi2")))

// Byte j of the 192 that 64 pixels make is channel j % 3 of pixel j / 3.
// Output vector k takes its reds and greens from one two-table permute of
// the reds and the greens, then its blues over them.
struct Interleave {
    uint8_t redGreen[3][64];
    uint8_t blue[3][64];
    uint64_t blueBytes[3];
};

constexpr Interleave MakeInterleave() {
    Interleave t{};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 64; ++i) {
            const int j = 64 * k + i, pixel = j / 3, channel = j % 3;
            t.redGreen[k][i] = (uint8_t)(channel == 1 ? 64 + pixel : pixel);
            t.blue[k][i] = (uint8_t)pixel;
            if (channel == 2) t.blueBytes[k] |= uint64_t{1} << i;
        }
    }
    return t;
}

constexpr Interleave kInterleave = MakeInterleave();

// The entries of 64 pixel values in one table of 256: two-table permutes by
// the low seven bits, the top bit picking the half.
struct Table256 {
    __m512i q0, q1, q2, q3;
};

PCX_TARGET_VBMI inline Table256 LoadTable(const uint8_t* t) {
    return {_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64), _mm512_loadu_si512(t + 128),
            _mm512_loadu_si512(t + 192)};
}

PCX_TARGET_VBMI inline __m512i LookUp(const Table256& t, __m512i v, __mmask64 upper) {
    return _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(t.q0, v, t.q1), _mm512_permutex2var_epi8(t.q2, v, t.q3));
}

// 64 pixels a step; the last step's bytes are read and stored under masks,
// so nothing past the row's 3 * width bytes is touched.
PCX_TARGET_VBMI void ExpandVBMI(const uint8_t (*planes)[256], const uint8_t* __restrict in, uint8_t* __restrict out,
                                size_t width) {
    const Table256 reds = LoadTable(planes[0]), greens = LoadTable(planes[1]), blues = LoadTable(planes[2]);
    __m512i redGreen[3], blue[3];
    for (int k = 0; k < 3; ++k) {
        redGreen[k] = _mm512_loadu_si512(kInterleave.redGreen[k]);
        blue[k] = _mm512_loadu_si512(kInterleave.blue[k]);
    }
    for (size_t x = 0; x < width; x += 64, out += 192) {
        const size_t pixels = width - x < 64 ? width - x : 64;
        const __m512i v = _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, (unsigned)pixels), in + x);
        const __mmask64 upper = _mm512_movepi8_mask(v);
        const __m512i r = LookUp(reds, v, upper), g = LookUp(greens, v, upper), b = LookUp(blues, v, upper);
        for (int k = 0; k < 3; ++k) {
            const __m512i bytes =
                _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(r, redGreen[k], g),
                                             kInterleave.blueBytes[k], blue[k], b);
            const size_t left = 3 * pixels > 64 * (size_t)k ? 3 * pixels - 64 * (size_t)k : 0;
            if (left >= 64) {
                _mm512_storeu_si512(out + 64 * k, bytes);
            } else {
                _mm512_mask_storeu_epi8(out + 64 * k, _bzhi_u64(~0ull, (unsigned)left), bytes);
            }
        }
    }
}
#endif

}  // namespace

void PaletteExpansion::SetColors(const hostkit::Color* palette, uint8_t flip) {
    for (size_t v = 0; v < 256; ++v) {
        const hostkit::Color& c = palette[v ^ flip];
        colors_[v][0] = planes_[0][v] = c.r;
        colors_[v][1] = planes_[1][v] = c.g;
        colors_[v][2] = planes_[2][v] = c.b;
    }
}

void PaletteExpansion::Expand(const uint8_t* __restrict in, uint8_t* __restrict out, size_t width) const {
#ifdef PCX_IMAGEIO_AVX2
    if (path_ == VectorPath::AVX512) return ExpandVBMI(planes_, in, out, width);
#endif
    ExpandPlain(colors_, in, out, width);
}

}  // namespace imageio

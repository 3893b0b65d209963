#include "row_planes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace hostkit {
namespace {

// Plain loops that the compiler turns into byte shuffles, for pixels of
// N channels (the fourth plane only when N is 4).
template <int N>
inline void Join(const uint8_t* __restrict p0, const uint8_t* __restrict p1, const uint8_t* __restrict p2,
                 const uint8_t* __restrict p3, uint8_t* __restrict out, size_t width) {
    for (size_t x = 0; x < width; x++) {
        out[N * x] = p0[x];
        out[N * x + 1] = p1[x];
        out[N * x + 2] = p2[x];
        if constexpr (N == 4) out[N * x + 3] = p3[x];
    }
}

template <int N>
inline void Split(const uint8_t* __restrict in, uint8_t* __restrict p0, uint8_t* __restrict p1,
                  uint8_t* __restrict p2, uint8_t* __restrict p3, size_t width) {
    for (size_t x = 0; x < width; x++) {
        p0[x] = in[N * x];
        p1[x] = in[N * x + 1];
        p2[x] = in[N * x + 2];
        if constexpr (N == 4) p3[x] = in[N * x + 3];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PCX_ROW_VBMI 1
#define PCX_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))

bool HasVBMI() { return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"); }

// Byte k of the N * 64 that 64 pixels of N channels make is channel k % N
// of pixel k / N. Two-table byte permutes reach 128 bytes: byte k comes
// from the permute of vectors 0 and 1 below 128, of vectors 2 and 3 above.
template <int N>
struct PlaneIndices {
    uint8_t split[N][64];  // plane c's byte i: byte N * i + c, within its pair
    uint64_t splitHigh[N];
    uint8_t join[N][64];  // pixel vector k's byte j: plane (64k + j) % N, at (64k + j) / N
    uint64_t joinHigh[N];  // the bytes from planes 2 and 3
};

template <int N>
constexpr PlaneIndices<N> MakePlaneIndices() {
    PlaneIndices<N> t{};
    for (int c = 0; c < N; ++c) {
        for (int i = 0; i < 64; ++i) {
            const int k = N * i + c;
            t.split[c][i] = (uint8_t)(k & 127);
            if (k >= 128) t.splitHigh[c] |= uint64_t{1} << i;
            const int at = 64 * c + i, plane = at % N;
            t.join[c][i] = (uint8_t)(64 * (plane & 1) + at / N);
            if (plane >= 2) t.joinHigh[c] |= uint64_t{1} << i;
        }
    }
    return t;
}

template <int N>
inline constexpr PlaneIndices<N> kPlaneIndices = MakePlaneIndices<N>();

// Bytes of the n at p, at most 64, the rest zero.
PCX_TARGET_VBMI inline __m512i LoadUpTo(const uint8_t* p, size_t n) {
    return n >= 64 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, (unsigned)n), p);
}

PCX_TARGET_VBMI inline void StoreUpTo(uint8_t* p, size_t n, __m512i v) {
    if (n >= 64) {
        _mm512_storeu_si512(p, v);
    } else {
        _mm512_mask_storeu_epi8(p, _bzhi_u64(~0ull, (unsigned)n), v);
    }
}

// 64 pixels a step; the last step's bytes are read and stored under masks.
template <int N>
PCX_TARGET_VBMI void SplitVBMI(const uint8_t* __restrict in, uint8_t* const* planes, size_t width) {
    const PlaneIndices<N>& t = kPlaneIndices<N>;
    for (size_t x = 0; x < width; x += 64) {
        const size_t pixels = width - x < 64 ? width - x : 64, bytes = N * pixels;
        const uint8_t* p = in + N * x;
        __m512i v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = k < N && bytes > 64 * (size_t)k ? LoadUpTo(p + 64 * k, bytes - 64 * (size_t)k)
                                                   : _mm512_setzero_si512();
        }
        for (int c = 0; c < N; ++c) {
            const __m512i index = _mm512_loadu_si512(t.split[c]);
            const __m512i low = _mm512_permutex2var_epi8(v[0], index, v[1]);
            const __m512i high = _mm512_permutex2var_epi8(v[2], index, v[3]);
            StoreUpTo(planes[c] + x, pixels, _mm512_mask_blend_epi8(t.splitHigh[c], low, high));
        }
    }
}

template <int N>
PCX_TARGET_VBMI void JoinVBMI(const uint8_t* const* planes, uint8_t* __restrict out, size_t width) {
    const PlaneIndices<N>& t = kPlaneIndices<N>;
    for (size_t x = 0; x < width; x += 64) {
        const size_t pixels = width - x < 64 ? width - x : 64, bytes = N * pixels;
        __m512i v[4];
        for (int c = 0; c < 4; ++c) v[c] = c < N ? LoadUpTo(planes[c] + x, pixels) : _mm512_setzero_si512();
        uint8_t* o = out + N * x;
        for (int k = 0; k < N && bytes > 64 * (size_t)k; ++k) {
            const __m512i index = _mm512_loadu_si512(t.join[k]);
            const __m512i low = _mm512_permutex2var_epi8(v[0], index, v[1]);
            const __m512i high = _mm512_permutex2var_epi8(v[2], index, v[3]);
            StoreUpTo(o + 64 * k, bytes - 64 * (size_t)k, _mm512_mask_blend_epi8(t.joinHigh[k], low, high));
        }
    }
}
#endif

}  // namespace

// Each is built for several instruction sets and the best one the
// processor has is picked when the program loads; processors with AVX-512
// VBMI take byte permutes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PCX_ROW_CLONES __attribute__((target_clones("default", "ssse3", "avx2")))
#else
#define PCX_ROW_CLONES
#endif

PCX_ROW_CLONES
void JoinPlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t width) {
#ifdef PCX_ROW_VBMI
    if (HasVBMI()) {
        const uint8_t* planes[3] = {red, green, blue};
        return JoinVBMI<3>(planes, out, width);
    }
#endif
    Join<3>(red, green, blue, nullptr, out, width);
}

PCX_ROW_CLONES
void JoinPlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha, uint8_t* out,
                size_t width) {
#ifdef PCX_ROW_VBMI
    if (HasVBMI()) {
        const uint8_t* planes[4] = {red, green, blue, alpha};
        return JoinVBMI<4>(planes, out, width);
    }
#endif
    Join<4>(red, green, blue, alpha, out, width);
}

PCX_ROW_CLONES
void SplitPlanes(const uint8_t* in, uint8_t* red, uint8_t* green, uint8_t* blue, size_t width) {
#ifdef PCX_ROW_VBMI
    if (HasVBMI()) {
        uint8_t* planes[3] = {red, green, blue};
        return SplitVBMI<3>(in, planes, width);
    }
#endif
    Split<3>(in, red, green, blue, nullptr, width);
}

PCX_ROW_CLONES
void SplitPlanes(const uint8_t* in, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha, size_t width) {
#ifdef PCX_ROW_VBMI
    if (HasVBMI()) {
        uint8_t* planes[4] = {red, green, blue, alpha};
        return SplitVBMI<4>(in, planes, width);
    }
#endif
    Split<4>(in, red, green, blue, alpha, width);
}

}  // namespace hostkit

#include "row_planes.h"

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

}  // namespace

// Each is built for several instruction sets and the best one the
// processor has is picked when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PCX_ROW_CLONES __attribute__((target_clones("default", "ssse3", "avx2")))
#else
#define PCX_ROW_CLONES
#endif

PCX_ROW_CLONES
void JoinPlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t width) {
    Join<3>(red, green, blue, nullptr, out, width);
}

PCX_ROW_CLONES
void JoinPlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha, uint8_t* out,
                size_t width) {
    Join<4>(red, green, blue, alpha, out, width);
}

PCX_ROW_CLONES
void SplitPlanes(const uint8_t* in, uint8_t* red, uint8_t* green, uint8_t* blue, size_t width) {
    Split<3>(in, red, green, blue, nullptr, width);
}

PCX_ROW_CLONES
void SplitPlanes(const uint8_t* in, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha, size_t width) {
    Split<4>(in, red, green, blue, alpha, width);
}

}  // namespace hostkit

#include "row_planes.h"

namespace hostkit {

// Plain loops that the compiler turns into byte shuffles; each is built
// for several instruction sets and the best one the processor has is
// picked when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PCX_ROW_CLONES __attribute__((target_clones("default", "ssse3", "avx2")))
#else
#define PCX_ROW_CLONES
#endif

PCX_ROW_CLONES
void JoinPlanes(const uint8_t* __restrict red, const uint8_t* __restrict green, const uint8_t* __restrict blue,
                uint8_t* __restrict out, size_t width) {
    for (size_t x = 0; x < width; x++) {
        out[3 * x] = red[x];
        out[3 * x + 1] = green[x];
        out[3 * x + 2] = blue[x];
    }
}

PCX_ROW_CLONES
void SplitPlanes(const uint8_t* __restrict in, uint8_t* __restrict red, uint8_t* __restrict green,
                 uint8_t* __restrict blue, size_t width) {
    for (size_t x = 0; x < width; x++) {
        red[x] = in[3 * x];
        green[x] = in[3 * x + 1];
        blue[x] = in[3 * x + 2];
    }
}

}  // namespace hostkit

// Packing one byte per pixel into the four one-bit planes of a 16-colour
// scanline: bit k of a pixel's index goes to plane k, leftmost pixel in the
// top bit of each plane byte, every unused bit 0.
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

}  // namespace

extern "C" {

void encodebytes_1bit4plane(GlobalData* g, const uint8_t* src) {
    uint32_t q = PlaneLineBytes(g->host->imageColumns);
    uint8_t* plane = g->planeBuffer;
    memset(plane, 0, 4 * (size_t)q);

    int32_t columns = g->host->imageColumns;
    if (columns < 1) return;
    uint32_t pixels = (uint32_t)columns;

    for (uint32_t x0 = 0, byte = 0; x0 < pixels; x0 += 8, byte++) {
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

// Packing one byte per pixel into the four one-bit planes of a 16-colour
// scanline: bit k of a pixel's index goes to plane k, leftmost pixel in the
// top bit of each plane byte, every unused bit 0.
#include "pcx.h"

#include <string.h>

extern "C" {

void encodebytes_1bit4plane(GlobalData* g, const uint8_t* src) {
    uint32_t q = PlaneLineBytes(g->host->imageColumns);
    uint8_t* plane = g->planeBuffer;
    memset(plane, 0, 4 * (size_t)q);

    int32_t columns = g->host->imageColumns;
    if (columns < 1) return;
    uint32_t pixels = (uint32_t)columns;

    const uint8_t* mask = g->bitMask;
    for (uint32_t x0 = 0, byte = 0; x0 < pixels; x0 += 8, byte++) {
        uint32_t count = pixels - x0 < 8 ? pixels - x0 : 8;
        uint8_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
        for (uint32_t k = 0; k < count; k++) {
            uint8_t v = src[x0 + k];
            uint8_t bit = mask[7 - k];
            b0 |= (uint8_t)(bit & -(uint8_t)((v & mask[0]) != 0));
            b1 |= (uint8_t)(bit & -(uint8_t)((v & mask[1]) != 0));
            b2 |= (uint8_t)(bit & -(uint8_t)((v & mask[2]) != 0));
            b3 |= (uint8_t)(bit & -(uint8_t)((v & mask[3]) != 0));
        }
        plane[byte] = b0;
        plane[q + byte] = b1;
        plane[2 * q + byte] = b2;
        plane[3 * q + byte] = b3;
    }
}

}  // extern "C"

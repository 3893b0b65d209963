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
#include "pcx.h"

#include <stddef.h>

namespace {

template <int kPlanes>
void UnpackBitPlanes(GlobalData* g, uint8_t* dest) {
    int32_t columns = g->host->imageColumns;
    if (columns < 1) return;
    const uint8_t* plane[kPlanes];
    for (int k = 0; k < kPlanes; k++) plane[k] = g->planeBuffer + (size_t)k * g->partStride;

    const uint8_t* bitMask = g->bitMask;
    uint32_t at = 0;
    int b = 7;
    for (int32_t x = 0; x < columns; x++) {
        uint8_t m = bitMask[b];
        uint8_t v = 0;
        for (int k = 0; k < kPlanes; k++) {
            if (plane[k][at] & m) v = (uint8_t)(v + bitMask[k]);
        }
        dest[x] = v;
        if (b == 0) {
            at++;
            b = 7;
        } else {
            b--;
        }
    }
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
    const uint8_t* bitMask = g->bitMask;
    int b = 7;  // the higher bit of the pixel: 7, 5, 3, 1
    for (int32_t x = 0; x < columns; x++) {
        uint8_t v = 0;
        if (*p & bitMask[b]) v = 2;
        if (*p & bitMask[b - 1]) v = (uint8_t)(v + 1);
        dest[x] = v;
        if (b == 1) {
            p++;
            b = 7;
        } else {
            b -= 2;
        }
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

// What every decoder of the data section shares: the next byte of the
// encoded stream through the I/O buffer, and where scanline byte k lands.
#pragma once

#include "pcx.h"
#include "run_length.h"

#include <stddef.h>
#include <string.h>

namespace decoding {

// The next stream byte; false when it cannot be had (result holds why).
inline bool TakeByte(GlobalData* g, uint8_t* b) {
    if (g->ioPos == g->ioSize) {
        ReadDataBuffered(g);
        if (g->result != 0) return false;
        // No I/O buffer at all (no encoded data): the stream is filler.
        if (g->ioPos == g->ioSize) {
            *b = rle::kFiller;
            return true;
        }
    }
    *b = g->ioBuffer[g->ioPos++];
    return true;
}

// Plane part p of the scanline at dest (SetScanlineLayout).
inline uint8_t* Part(const GlobalData* g, uint8_t* dest, int32_t p) { return dest + (size_t)p * g->partStride; }

// Once a part is complete: the bytes after the kept ones that the row's
// reader looks at read as 0, never as an earlier row.
inline void ClearUnreached(const GlobalData* g, uint8_t* part) {
    if (g->partKeep < g->partUsed) memset(part + g->partKeep, 0, g->partUsed - g->partKeep);
}

}  // namespace decoding

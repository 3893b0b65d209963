// The 128-byte header of a saved file: version 5, run-length encoded, window
// at (0, 0), the kind of file as the estimate chose it.
#include "pcx.h"

namespace {

enum { kVersionWritten = 5, kEncodingRle = 1, kFillerBytes = 54, kHeaderColors = 16 };

// Whole dots per inch from a 16.16 resolution: rounded half up, at most 9999
// (what the header's readers expect). The sum is taken in 64 bits so the
// largest resolutions reach the cap instead of wrapping; a negative one
// (meaningless) is written as 0.
uint16_t ResolutionWord(int32_t fixed) {
    const int64_t kCap = (int64_t)9999 << 16;
    int64_t sum = (int64_t)fixed + 0x8000;
    if (sum > kCap) sum = kCap;
    if (sum < 0) sum = 0;
    return (uint16_t)(sum >> 16);
}

// Field by field in file order; returns at the first group after which a
// write has failed (the primitives themselves go on after a failure).
void WriteFields(GlobalData* g) {
    const HostParamBlock* host = g->host;

    writeBYTE(g, kPcxManufacturer);
    writeBYTE(g, kVersionWritten);
    writeBYTE(g, kEncodingRle);
    writeBYTE(g, g->bitsPerPixel);
    if (g->result != 0) return;

    writeWORD(g, 0);  // xMin
    writeWORD(g, 0);  // yMin
    writeWORD(g, host->imageColumns - 1);
    writeWORD(g, host->imageRows - 1);
    writeWORD(g, ResolutionWord(host->resolutionH));
    if (g->result != 0) return;
    writeWORD(g, ResolutionWord(host->resolutionV));
    if (g->result != 0) return;

    // Reversed to match the complemented indices of 16-colour data.
    for (int i = 0; i < kHeaderColors; i++) {
        int slot = kHeaderColors - 1 - i;
        writeBYTE(g, host->redTable[slot]);
        writeBYTE(g, host->greenTable[slot]);
        writeBYTE(g, host->blueTable[slot]);
        if (g->result != 0) return;
    }

    writeBYTE(g, 0);  // reserved
    writeBYTE(g, g->planeCount);
    if (g->result != 0) return;

    writeWORD(g, (int32_t)SavedPlaneBytes(g));
    writeWORD(g, g->paletteInfo);
    writeWORD(g, 0);  // hScreenSize
    writeWORD(g, 0);  // vScreenSize
    if (g->result != 0) return;

    for (int i = 0; i < kFillerBytes; i++) {
        writeBYTE(g, 0);
        if (g->result != 0) return;
    }
}

}  // namespace

extern "C" {

int16_t WriteHeader(GlobalData* g) {
    g->result = SetFPos(FileRefOf(g), fsFromStart, FileMapOf(g)->headerOffset);
    if (g->result == 0) WriteFields(g);
    return g->result;
}

}  // extern "C"

// The 128-byte header of a saved file: version 5, run-length encoded, window
// at (0, 0), the kind of file as the estimate chose it.
#include "pcx.h"

namespace {

enum { kVersionWritten = 5, kEncodingRle = 1, kHeaderColors = 16 };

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

// The header's bytes, field by field in file order; what is not set stays 0
// (the reserved byte, screen sizes and filler).
struct HeaderBytes {
    uint8_t bytes[kPcxHeaderSize] = {};
    int at = 0;

    void Byte(int32_t value) { bytes[at++] = (uint8_t)(value & 0xFF); }
    void Word(int32_t value) {
        Byte(value);
        Byte(value >> 8);
    }
};

void FillFields(const GlobalData* g, HeaderBytes* h) {
    const HostParamBlock* host = g->host;
    h->Byte(kPcxManufacturer);
    h->Byte(kVersionWritten);
    h->Byte(kEncodingRle);
    h->Byte(g->bitsPerPixel);
    h->Word(0);  // xMin
    h->Word(0);  // yMin
    h->Word(host->imageColumns - 1);
    h->Word(host->imageRows - 1);
    h->Word(ResolutionWord(host->resolutionH));
    h->Word(ResolutionWord(host->resolutionV));
    // Reversed to match the complemented indices of 16-colour data.
    for (int i = 0; i < kHeaderColors; i++) {
        int slot = kHeaderColors - 1 - i;
        h->Byte(host->redTable[slot]);
        h->Byte(host->greenTable[slot]);
        h->Byte(host->blueTable[slot]);
    }
    h->Byte(0);  // reserved
    h->Byte(g->planeCount);
    h->Word((int32_t)SavedPlaneBytes(g));
    h->Word(g->paletteInfo);
}

}  // namespace

extern "C" {

// One write for the whole header: each File Manager call costs a lock and a
// system call, and a header written a field at a time made most of the
// calls of a small save.
int16_t WriteHeader(GlobalData* g) {
    g->result = SetFPos(FileRefOf(g), fsFromStart, FileMapOf(g)->headerOffset);
    if (g->result != 0) return g->result;
    HeaderBytes header;
    FillFields(g, &header);
    writeCount(g, header.bytes, kPcxHeaderSize);
    return g->result;
}

}  // extern "C"

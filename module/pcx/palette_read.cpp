// Colours of a PCX file into the host's colour tables: the 16 colours of the
// header, the built-in palette of version 3 files, and the 256-colour record
// at the end of the file (which the header reader has read).
//
// Pixels of bitmap and indexed images are complemented on their way to the
// host (decoder.cpp), so a file index f that can take N values reaches the
// host as N - 1 - f. Every colour is therefore stored reversed: file colour f
// goes to slot N - 1 - f, and the pixel finds it there.
#include "pcx.h"

#include <string.h>

namespace {

// The colours of version 3 files, by file index. Index 7 is the darker grey.
// clang-format off
constexpr uint8_t kDefaultPalette[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 170, 0},   {132, 132, 132},
    {198, 198, 198}, {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255},
};
// clang-format on

void SetSlot(HostParamBlock* host, int32_t slot, const uint8_t* rgb) {
    host->redTable[slot] = rgb[0];
    host->greenTable[slot] = rgb[1];
    host->blueTable[slot] = rgb[2];
}

void ClearSlots(HostParamBlock* host, int32_t from) {
    if (from >= 256) return;
    size_t n = (size_t)(256 - from);
    memset(host->redTable + from, 0, n);
    memset(host->greenTable + from, 0, n);
    memset(host->blueTable + from, 0, n);
}

}  // namespace

extern "C" {

void GetColorTable(GlobalData* g, const FileHeader* header, const PcxImageKind* image) {
    HostParamBlock* host = g->host;
    // The reversal counts down from the values a pixel takes: 256 for 8-bit
    // pixels, whose 16 header colours belong to file indices 0 to 15 (slots
    // 255 down to 240); otherwise as many as the header gives.
    int32_t values = image->colorCount;
    ClearSlots(host, 0);
    bool builtIn = image->paletteSource == kPaletteDefault;
    // Headers of CGA settings name their colours by number.
    uint8_t cga[4][3];
    const uint8_t* colors = header->colorMap;
    if (image->paletteSource == kPaletteCga) {
        PcxCgaColors(header, cga);
        colors = cga[0];
    }
    for (int32_t i = 0; i < image->paletteColors; i++) {
        SetSlot(host, values - 1 - i, builtIn ? kDefaultPalette[i] : colors + 3 * i);
    }
}

void ReadColorTable(GlobalData* g, const uint8_t* colors) {
    for (int32_t i = 0; i < 256; i++) SetSlot(g->host, 255 - i, colors + 3 * i);
}

// For a kind of fewer than 256 pixel values read with the trailing palette:
// its pixels reach the host as valueCount - 1 - f, so file colour f moves
// from slot 255 - f down to slot valueCount - 1 - f, and the slots from
// valueCount up are cleared.
void FitColorTable(GlobalData* g, int32_t valueCount) {
    if (valueCount <= 0 || valueCount >= 256) return;
    HostParamBlock* host = g->host;
    int32_t from = 256 - valueCount;
    memmove(host->redTable, host->redTable + from, (size_t)valueCount);
    memmove(host->greenTable, host->greenTable + from, (size_t)valueCount);
    memmove(host->blueTable, host->blueTable + from, (size_t)valueCount);
    ClearSlots(host, valueCount);
}

}  // extern "C"

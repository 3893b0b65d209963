// The trailing palette record of 256-colour and greyscale files, and the
// grey ramp that greyscale files carry there.
#include "pcx.h"

extern "C" {

int16_t CreateColorTable(GlobalData* g) {
    // Descending in host slots: the reversed record then holds (i, i, i) at
    // entry i, which matches greyscale data, stored without complement.
    HostParamBlock* host = g->host;
    for (int s = 0; s < 256; s++) {
        uint8_t v = (uint8_t)(255 - s);
        host->redTable[s] = v;
        host->greenTable[s] = v;
        host->blueTable[s] = v;
    }
    return g->result;
}

// The record is built whole and written in one call, as the header is.
int16_t WriteColorTable(GlobalData* g) {
    const HostParamBlock* host = g->host;
    g->result = SetFPos(FileRefOf(g), fsFromStart, FileMapOf(g)->paletteOffset);
    if (g->result != 0) return g->result;
    uint8_t record[kPcxPaletteRecordSize];
    record[0] = kPcxPaletteMarker;
    // File entry i is host slot 255 - i, matching the complemented indices.
    for (int i = 0; i < 256; i++) {
        int slot = 255 - i;
        record[1 + 3 * i] = host->redTable[slot];
        record[2 + 3 * i] = host->greenTable[slot];
        record[3 + 3 * i] = host->blueTable[slot];
    }
    writeCount(g, record, kPcxPaletteRecordSize);
    return g->result;
}

}  // extern "C"

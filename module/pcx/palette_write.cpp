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

int16_t WriteColorTable(GlobalData* g) {
    HostParamBlock* host = g->host;
    g->result = SetFPos(FileRefOf(g), fsFromStart, FileMapOf(g)->paletteOffset);
    if (g->result == 0) {
        writeBYTE(g, kPcxPaletteMarker);
        // File entry i is host slot 255 - i, matching the complemented indices.
        for (int i = 0; i < 256 && g->result == 0; i++) {
            int slot = 255 - i;
            writeBYTE(g, host->redTable[slot]);
            writeBYTE(g, host->greenTable[slot]);
            writeBYTE(g, host->blueTable[slot]);
        }
    }
    return g->result;
}

}  // extern "C"

// What the estimate and the write passes of a save share: the host's row
// layout, the chunk of rows asked for, and the walk over a chunk's rows.
#pragma once

#include "pcx.h"

// Describes the rows the host is to hand over (rowStride, planes) and asks
// for the first chunk.
void BeginSaveRows(GlobalData* g);

// Asks for the chunk that starts at rowIndex; chunkCount 0 when none is left.
void AskForRows(GlobalData* g);

// The line a host row becomes: for 16-colour images the row packed into the
// plane buffer, otherwise the row itself.
const uint8_t* SaveLine(GlobalData* g, const uint8_t* row);

// Hands every row of the chunk the host filled, as its line, to perLine,
// asking the host before each row whether to stop and reporting progress
// after it; then asks for the next chunk. Returns false, with result set,
// when a row failed or the user stopped.
template <class PerLine>
bool SaveChunk(GlobalData* g, PerLine perLine) {
    HostParamBlock* host = g->host;
    const uint8_t* row = g->rowBuffer;
    for (int16_t k = 0; k < g->chunkCount; k++) {
        if ((host->testAbort() & 0xFF) != 0) {
            g->result = userCanceledErr;
            return false;
        }
        perLine(SaveLine(g, row));
        if (g->result != 0) return false;
        g->rowIndex++;
        row += g->rowBytes;
        host->reportProgress(g->rowIndex, host->imageRows);
    }
    AskForRows(g);
    return true;
}

#include "save_rows.h"

void AskForRows(GlobalData* g) {
    HostParamBlock* host = g->host;
    int16_t left = (int16_t)(host->imageRows - g->rowIndex);
    g->chunkCount = left > g->chunkRows ? g->chunkRows : left;
    host->pixelArea.top = g->rowIndex;
    host->pixelArea.left = 0;
    host->pixelArea.bottom = (int16_t)(g->rowIndex + g->chunkCount);
    host->pixelArea.right = host->imageColumns;
}

void BeginSaveRows(GlobalData* g) {
    HostParamBlock* host = g->host;
    host->rowStride = (int32_t)g->rowBytes;
    host->firstPlane = 0;
    host->sampleStride = 1;
    if (g->pixelFormat == kFormatRGB || g->pixelFormat == kFormatRGBA) {
        // The scanline is a plane of W bytes per channel of the file, alpha
        // (plane 3, which planeOrder has no entry for) after blue.
        host->lastPlane = (int16_t)(g->planeCount - 1);
        host->planeOrder[0] = 0;
        host->planeOrder[1] = 1;
        host->planeOrder[2] = 2;
        host->planeStride = EvenWidth(host->imageColumns);
    } else {
        host->lastPlane = 0;
    }
    g->rowIndex = 0;
    AskForRows(g);
}

const uint8_t* SaveLine(GlobalData* g, const uint8_t* row) {
    if (g->pixelFormat != kFormat4Plane) return row;
    encodebytes_1bit4plane(g, row);
    return g->planeBuffer;
}

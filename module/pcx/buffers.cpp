// The three working buffers the host lends for one operation, and the
// document's revert handle that carries the FileMap.
#include "pcx.h"

#include <string.h>

extern "C" {

int16_t AllocateRevertInfo(GlobalData* g) {
    HostParamBlock* host = g->host;
    if (host->revertInfo != nullptr) return g->result;
    host->revertInfo = host->newHandle((int32_t)sizeof(FileMap));
    if (host->revertInfo == nullptr) {
        g->result = memFullErr;
        return g->result;
    }
    // No Memory Manager call lies between here and the allocation, so the
    // master pointer is still good without a lock.
    memset(*host->revertInfo, 0, sizeof(FileMap));
    return g->result;
}

int FileMapPresent(GlobalData* g) {
    Handle revert = g->host->revertInfo;
    if (revert != nullptr && *revert != nullptr) return 1;
    g->result = kErrBadParams;
    return 0;
}

int16_t AllocateBuffers(GlobalData* g, uint32_t rowSize) {
    HostParamBlock* host = g->host;
    BufferSuite* suite = host->bufferSuite;

    // A row of no bytes would divide by zero below (an image with no columns).
    if (rowSize == 0) {
        g->result = kErrBadParams;
        return g->result;
    }

    // A chunk holds as many whole rows as fit in 64 KiB, and at least one.
    // The product is taken in 64 bits: a negative height counts as too many
    // rows, and a large one cannot wrap around to a small chunk.
    int64_t wanted = (int64_t)host->imageRows * (int64_t)rowSize;
    uint32_t n = (wanted < 0 || wanted > kMaxChunkBytes) ? (uint32_t)kMaxChunkBytes : (uint32_t)wanted;
    g->chunkRows = (int16_t)(uint16_t)(n / rowSize);
    if (g->chunkRows <= 0) g->chunkRows = 1;

    g->result = suite->allocate((int32_t)((uint32_t)g->chunkRows * rowSize), &g->rowBufferId);
    if (g->result == 0 && g->dataLeft != 0) {
        uint32_t s = g->dataLeft < kMaxIOBuffer ? g->dataLeft : (uint32_t)kMaxIOBuffer;
        g->ioSize = (uint16_t)s;
        g->result = suite->allocate((int32_t)s, &g->ioBufferId);
    }
    if (g->result == 0 && g->planeBufferSize != 0) {
        g->result = suite->allocate((int32_t)g->planeBufferSize, &g->planeBufferId);
    }
    if (g->result == 0) {
        g->rowBuffer = suite->lock(g->rowBufferId, 1);
        host->pixelData = g->rowBuffer;
        if (g->ioBufferId != 0) g->ioBuffer = suite->lock(g->ioBufferId, 1);
        if (g->planeBufferId != 0) g->planeBuffer = suite->lock(g->planeBufferId, 1);
    }
    return g->result;
}

void ReleaseBuffers(GlobalData* g) {
    HostParamBlock* host = g->host;
    if (host->pixelData != nullptr && host->pixelData == g->rowBuffer) host->pixelData = nullptr;
    struct Held {
        BufferID* id;
        uint8_t** bytes;
    };
    const Held held[] = {
        {&g->ioBufferId, &g->ioBuffer}, {&g->rowBufferId, &g->rowBuffer}, {&g->planeBufferId, &g->planeBuffer}};
    for (const Held& h : held) {
        if (*h.id != 0) host->bufferSuite->release(*h.id);
        *h.id = 0;
        *h.bytes = nullptr;
    }
    g->ioSize = 0;
    g->ioPos = 0;
}

}  // extern "C"

// The write step of a save: header, encoded rows through the I/O buffer, and
// the trailing palette, laid out exactly as the estimate of the same save
// counted them.
#include "pcx.h"
#include "save_rows.h"

namespace {

// Bytes of encoded data the estimate counted, from the FileMap; 0 or less
// when the map does not describe a counted image.
int64_t EstimatedDataBytes(GlobalData* g) {
    const FileMap* map = FileMapOf(g);
    int64_t bytes = (int64_t)map->fileLength - kPcxHeaderSize;
    if (g->pixelFormat == kFormat8Bit) bytes -= kPcxPaletteRecordSize;
    return bytes;
}

// Write start once the revert handle is locked.
void StartWrite(GlobalData* g) {
    int64_t dataBytes = EstimatedDataBytes(g);
    if (dataBytes <= 0 || dataBytes > INT32_MAX || g->host->imageColumns < 1 || g->host->imageRows < 1) {
        g->result = kErrBadParams;
        return;
    }
    if (WriteHeader(g) != 0) return;

    g->dataLeft = (uint32_t)dataBytes;
    // The I/O buffer starts empty, even after a write that stopped halfway.
    g->ioPos = 0;
    if (AllocateBuffers(g, g->rowBytes) != 0) {
        ReleaseBuffers(g);
        return;
    }
    BeginSaveRows(g);
    g->savePhase = kSaveWriting;
}

// After the last row: the rest of the I/O buffer, then for 8-bit files the
// palette at the offset where the estimate said the data end.
void FinishFile(GlobalData* g) {
    g->host->pixelData = nullptr;
    if (g->ioPos != 0) WriteDataBuffer(g);
    if (g->result != 0) return;
    // Fewer bytes than counted: the palette would not follow the data and the
    // file would be shorter than the size the host was told.
    if (g->dataLeft != 0) {
        g->result = kErrBadParams;
        return;
    }
    if (g->pixelFormat == kFormat8Bit) {
        if (g->paletteInfo == 2) CreateColorTable(g);
        WriteColorTable(g);
    }
}

}  // namespace

extern "C" {

void DoWritePrepare(GlobalData* g) {
    g->host->dataBudget = 0;
    g->host->pixelData = nullptr;
}

void DoWriteStart(GlobalData* g) {
    // Everything below comes from the estimate: without one there is no kind
    // of file, no scanline length and no FileMap to write by.
    if (g->savePhase != kSaveEstimated) {
        g->result = kErrBadParams;
        return;
    }
    if (!FileMapPresent(g)) return;
    HLock(g->host->revertInfo);
    StartWrite(g);
    HUnlock(g->host->revertInfo);
}

void DoWriteContinue(GlobalData* g) {
    // A failed start holds no buffers, and a failed continue may leave the
    // I/O buffer full: neither can take more rows.
    if (g->savePhase != kSaveWriting) {
        g->result = kErrBadParams;
        return;
    }
    if (!FileMapPresent(g)) {
        g->savePhase = kSaveIdle;
        return;
    }
    Handle revert = g->host->revertInfo;
    HLock(revert);
    bool ok = SaveChunk(g, [g](const uint8_t* line) { encode(g, line); });
    if (ok && g->chunkCount == 0) FinishFile(g);
    HUnlock(revert);
    if (g->result != 0) {
        g->savePhase = kSaveIdle;
    } else if (g->chunkCount == 0) {
        // Written; the estimate still describes the image.
        g->savePhase = kSaveEstimated;
    }
}

void DoWriteFinish(GlobalData* g) {
    g->host->pixelData = nullptr;
    ReleaseBuffers(g);
    if (g->savePhase == kSaveWriting) g->savePhase = kSaveIdle;
}

}  // extern "C"

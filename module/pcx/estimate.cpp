// The options and estimate steps of a save: which kind of PCX file the image
// becomes, and the exact size of that file, counted row by row.
#include "pcx.h"
#include "save_rows.h"

#include <stdint.h>
#include <string.h>

namespace {

// Slots 0 up to the last one, scanning down from 254 to 4, that differs from
// slot 255. A host that fills its unused slots with one colour thus tells how
// many it uses; slots 0 to 3 always count.
int PaletteCount(const HostParamBlock* host) {
    for (int s = 254; s >= 4; s--) {
        if (host->redTable[s] != host->redTable[255] || host->greenTable[s] != host->greenTable[255] ||
            host->blueTable[s] != host->blueTable[255]) {
            return s + 1;
        }
    }
    return 4;
}

void SetKind(GlobalData* g, int16_t format, int8_t bitsPerPixel, int16_t planeCount) {
    g->pixelFormat = format;
    g->bitsPerPixel = bitsPerPixel;
    g->planeCount = planeCount;
}

// The kind of file and the scanline layout, from the colour mode.
void ChooseKind(GlobalData* g) {
    const HostParamBlock* host = g->host;
    uint32_t w = (uint32_t)EvenWidth(host->imageColumns);
    g->rowBytes = w;
    g->paletteInfo = 1;
    g->planeBufferSize = 0;
    switch (host->colorMode) {
        case kModeGray:
            SetKind(g, kFormat8Bit, 8, 1);
            g->paletteInfo = 2;
            break;
        case kModeBitmap:
            SetKind(g, kFormatMono, 1, 1);
            g->rowBytes = MonoLineBytes(host->imageColumns);
            break;
        case kModeRGB:
            // A host that keeps alpha as a fourth channel gets a file of
            // four planes, as ImageMagick writes images with alpha.
            if (host->channelCount == 4) {
                SetKind(g, kFormatRGBA, 8, 4);
                g->rowBytes = 4 * w;
            } else {
                SetKind(g, kFormatRGB, 8, 3);
                g->rowBytes = 3 * w;
            }
            break;
        default: {
            int count = PaletteCount(host);
            if (count == 16 || count == 8 || count == 4) {
                SetKind(g, kFormat4Plane, 1, 4);
                g->planeBufferSize = 4 * w;
            } else {
                SetKind(g, kFormat8Bit, 8, 1);
            }
            break;
        }
    }
    g->lineBytes = (uint32_t)g->planeCount * SavedPlaneBytes(g);
}

bool HasPixels(GlobalData* g) {
    if (g->host->imageColumns >= 1 && g->host->imageRows >= 1) return true;
    g->result = kErrBadParams;
    return false;
}

}  // namespace

extern "C" {

void DoOptionsPrepare(GlobalData* g) { g->host->dataBudget = 0; }

void DoOptionsStart(GlobalData* g) {
    HostParamBlock* host = g->host;
    host->pixelData = nullptr;
    g->savePhase = kSaveIdle;
    if ((uint16_t)host->colorMode > kModeRGB) {
        g->result = kErrBadParams;
        return;
    }
    if (host->revertInfo == nullptr && AllocateRevertInfo(g) == 0) {
        HLock(host->revertInfo);
        memset(FileMapOf(g), 0, sizeof(FileMap));
        HUnlock(host->revertInfo);
    }
}

void DoOptionsContinue(GlobalData*) {}

void DoOptionsFinish(GlobalData*) {}

void DoEstimatePrepare(GlobalData* g) {
    g->host->dataBudget = 0;
    g->host->pixelData = nullptr;
}

void DoEstimateStart(GlobalData* g) {
    g->savePhase = kSaveIdle;
    if (!FileMapPresent(g) || !HasPixels(g)) return;
    Handle revert = g->host->revertInfo;
    HLock(revert);
    FileMap* map = FileMapOf(g);
    map->headerOffset = 0;
    map->dataOffset = kPcxHeaderSize;
    map->fileLength = kPcxHeaderSize;
    map->paletteOffset = kPcxNoPalette;

    // No I/O buffer: the estimate only counts.
    g->ioPos = 0;
    g->ioSize = 0;
    g->dataLeft = 0;
    ChooseKind(g);

    // A file the module could not open again is not written at all.
    if (!SavedScanlineReadable(g)) {
        g->result = kErrTooLarge;
    } else if (AllocateBuffers(g, g->rowBytes) != 0) {
        ReleaseBuffers(g);
    } else {
        BeginSaveRows(g);
        g->savePhase = kSaveEstimating;
    }
    HUnlock(revert);
}

void DoEstimateContinue(GlobalData* g) {
    if (g->savePhase != kSaveEstimating && g->savePhase != kSaveCounted) {
        g->result = kErrBadParams;
        return;
    }
    if (!FileMapPresent(g)) return;
    Handle revert = g->host->revertInfo;
    HLock(revert);
    FileMap* map = FileMapOf(g);
    // Offsets and the size told to the host are 32-bit: the largest images
    // can encode to more than that, and are refused before anything is written.
    const int64_t limit = INT32_MAX - (g->pixelFormat == kFormat8Bit ? kPcxPaletteRecordSize : 0);
    bool ok = SaveChunk(g, [g, map, limit](const uint8_t* line) {
        int64_t total = (int64_t)map->fileLength + encode_estimate(g, line);
        if (total > limit) {
            g->result = kErrTooLarge;
            return;
        }
        map->fileLength = (int32_t)total;
    });
    if (!ok) {
        g->savePhase = kSaveIdle;
    } else if (g->chunkCount == 0) {
        g->host->pixelData = nullptr;
        g->savePhase = kSaveCounted;
    }
    HUnlock(revert);
}

void DoEstimateFinish(GlobalData* g) {
    HostParamBlock* host = g->host;
    host->pixelData = nullptr;
    ReleaseBuffers(g);
    bool counted = g->savePhase == kSaveCounted;
    g->savePhase = kSaveIdle;
    if (!FileMapPresent(g)) return;
    HLock(host->revertInfo);
    FileMap* map = FileMapOf(g);
    // Nothing counted, or a pass cut short: there is no size to report.
    if (map->fileLength == map->dataOffset || !counted) {
        g->result = kErrBadParams;
    } else {
        if (g->pixelFormat == kFormat8Bit) {
            map->paletteOffset = map->fileLength;
            map->fileLength += kPcxPaletteRecordSize;
        }
        host->minFileBytes = map->fileLength;
        host->maxFileBytes = map->fileLength;
        g->savePhase = kSaveEstimated;
    }
    HUnlock(host->revertInfo);
}

}  // extern "C"

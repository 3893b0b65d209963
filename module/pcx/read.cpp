// Opening a PCX file: read prepare, start, continue (once per chunk of rows,
// then once more to end), finish.
//
// Every row handed to the host is W bytes per plane (W = the width rounded
// up to even): bitmap rows hold packed bits, the others one byte per pixel,
// RGB rows three planes W bytes apart. Scanlines of formats 1, 8 and 24 are
// decoded straight into the row; the others pass through the plane buffer
// and an unpacker.
#include "pcx.h"

namespace {

typedef void (*RowFiller)(GlobalData* g, uint8_t* row);

void DecodeIntoRow(GlobalData* g, uint8_t* row) { decode(g, row); }

template <void (*Unpack)(GlobalData*, uint8_t*)>
void DecodeAndUnpack(GlobalData* g, uint8_t* row) {
    decode(g, g->planeBuffer);
    if (g->result == 0) Unpack(g, row);
}

// How the read delivers the rows of one pixel format.
struct ReadKind {
    int16_t pixelFormat;
    int16_t channelDepth;
    bool viaPlaneBuffer;
    RowFiller fill;
};

constexpr ReadKind kReadKinds[] = {
    {kFormatMono, 1, false, DecodeIntoRow},
    {kFormat2Bit, 8, true, DecodeAndUnpack<decodebytes_2bit1plane>},
    {kFormat4Bit, 8, true, DecodeAndUnpack<decodebytes_4bit1plane>},
    {kFormat2Plane, 8, true, DecodeAndUnpack<decodebytes_1bit2plane>},
    {kFormat3Plane, 8, true, DecodeAndUnpack<decodebytes_1bit3plane>},
    {kFormat4Plane, 8, true, DecodeAndUnpack<decodebytes_1bit4plane>},
    {kFormat8Bit, 8, false, DecodeIntoRow},
    {kFormatRGB, 8, false, DecodeIntoRow},
    {kFormatRGBA, 8, false, DecodeIntoRow},
};

const ReadKind* KindOfFormat(int16_t pixelFormat) {
    for (const ReadKind& kind : kReadKinds) {
        if (kind.pixelFormat == pixelFormat) return &kind;
    }
    return nullptr;
}

// Read start after the revert handle is there; the handler holds it locked.
void StartRead(GlobalData* g) {
    HostParamBlock* host = g->host;
    PcxKind file;
    if (ReadHeader(g, &file) != 0) return;
    const ReadKind* kind = KindOfFormat(file.pixelFormat);
    if (kind == nullptr) {
        g->result = kErrBadParams;
        return;
    }

    int32_t w = EvenWidth(host->imageColumns);
    g->pixelFormat = file.pixelFormat;
    host->colorMode = file.image.colorMode;
    host->channelDepth = kind->channelDepth;
    host->rowStride = w;
    // RGB rows are a plane of W bytes per channel; alpha, when the file has
    // it, is a fourth plane after blue.
    bool planar = host->colorMode == kModeRGB;
    if (planar) {
        host->channelCount = file.image.channelCount;
        host->rowStride = file.image.channelCount * w;
    }
    g->planeBufferSize = kind->viaPlaneBuffer ? (uint32_t)file.planes * (uint32_t)w : 0;

    // Every plane part is decoded into W bytes of room, whatever the file's
    // bytesPerLine: parts longer lose their tail, shorter ones are padded.
    SetScanlineLayout(g, file.planes, file.bytesPerLine, (uint32_t)w, file.pixelBytes);

    if ((host->acceptedModes & (1 << host->colorMode)) == 0) {
        g->result = kErrBadParams;
        return;
    }

    // A buffer of an earlier operation must not pass for this read's.
    g->ioBuffer = nullptr;
    g->ioSize = 0;
    if (AllocateBuffers(g, (uint32_t)host->rowStride) == 0) {
        g->result = SetFPos(FileRefOf(g), fsFromStart, FileMapOf(g)->dataOffset);
    }
    if (g->result != 0) {
        ReleaseBuffers(g);
        return;
    }

    host->firstPlane = 0;
    host->sampleStride = 1;
    if (planar) {
        // planeOrder has room for three entries; alpha is always plane 3.
        host->lastPlane = (int16_t)(host->channelCount - 1);
        for (int16_t p = 0; p < 3; p++) host->planeOrder[p] = p;
        host->planeStride = w;
    } else {
        host->lastPlane = 0;
    }
    host->pixelArea.left = 0;
    host->pixelArea.right = host->imageColumns;
    g->rowIndex = 0;
    g->ioPos = g->ioSize;
    g->runLeft = 0;
}

void ContinueRead(GlobalData* g) {
    HostParamBlock* host = g->host;
    g->chunkCount = (int16_t)(uint16_t)(host->imageRows - g->rowIndex);
    if (g->chunkCount > g->chunkRows) g->chunkCount = g->chunkRows;
    host->pixelArea.top = g->rowIndex;
    host->pixelArea.bottom = (int16_t)(g->rowIndex + g->chunkCount);
    if (g->chunkCount == 0) {
        host->pixelData = nullptr;
        return;
    }
    if (g->chunkCount < 0) return;

    const ReadKind* kind = KindOfFormat(g->pixelFormat);
    uint8_t* row = g->rowBuffer;
    for (int16_t i = 0; i < g->chunkCount; i++) {
        if ((host->testAbort() & 0xFF) != 0) {
            g->result = userCanceledErr;
            return;
        }
        if (kind == nullptr) {
            g->result = kErrBadParams;
            return;
        }
        kind->fill(g, row);
        if (g->result != 0) return;
        g->rowIndex++;
        row += host->rowStride;
        host->reportProgress(g->rowIndex, host->imageRows);
    }
}

}  // namespace

extern "C" {

void DoReadPrepare(GlobalData* g) { g->host->dataBudget = 0; }

void DoReadStart(GlobalData* g) {
    HostParamBlock* host = g->host;
    host->pixelData = nullptr;
    g->shortFileWarned = 0;
    if (host->revertInfo == nullptr && AllocateRevertInfo(g) != 0) return;
    if (!FileMapPresent(g)) return;
    HLock(host->revertInfo);
    StartRead(g);
    HUnlock(host->revertInfo);
}

void DoReadContinue(GlobalData* g) {
    HostParamBlock* host = g->host;
    HLock(host->revertInfo);
    ContinueRead(g);
    HUnlock(host->revertInfo);
}

void DoReadFinish(GlobalData* g) {
    g->host->pixelData = nullptr;
    ReleaseBuffers(g);
}

}  // extern "C"

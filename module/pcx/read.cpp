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

// How the read delivers one kind of file.
struct ReadKind {
    int16_t pixelFormat;
    int16_t colorMode;
    int16_t channelDepth;
    int16_t parts;         // plane parts of a scanline
    int16_t pixelsPerByte; // of one part; 0: one byte per pixel
    bool viaPlaneBuffer;
    RowFiller fill;
};

constexpr ReadKind kMono = {kFormatMono, kModeBitmap, 1, 1, 8, false, DecodeIntoRow};
constexpr ReadKind k2Bit = {kFormat2Bit, kModeIndexed, 8, 1, 4, true, DecodeAndUnpack<decodebytes_2bit1plane>};
constexpr ReadKind k4Bit = {kFormat4Bit, kModeIndexed, 8, 1, 2, true, DecodeAndUnpack<decodebytes_4bit1plane>};
constexpr ReadKind k2Plane = {kFormat2Plane, kModeIndexed, 8, 2, 8, true, DecodeAndUnpack<decodebytes_1bit2plane>};
constexpr ReadKind k3Plane = {kFormat3Plane, kModeIndexed, 8, 3, 8, true, DecodeAndUnpack<decodebytes_1bit3plane>};
constexpr ReadKind k4Plane = {kFormat4Plane, kModeIndexed, 8, 4, 8, true, DecodeAndUnpack<decodebytes_1bit4plane>};
constexpr ReadKind kGray = {kFormat8Bit, kModeGray, 8, 1, 0, false, DecodeIntoRow};
constexpr ReadKind k8Bit = {kFormat8Bit, kModeIndexed, 8, 1, 0, false, DecodeIntoRow};
constexpr ReadKind kRGB = {kFormatRGB, kModeRGB, 8, 3, 0, false, DecodeIntoRow};

// The kind of the header's bits and planes, or null when the module has no
// reading for it. Two- and four-bit pixels come in one plane only: with
// more, the planes the file holds would be read as pixels.
const ReadKind* KindOf(int8_t bits, int16_t planes, int16_t paletteInfo) {
    switch (bits) {
        case 1:
            switch (planes) {
                case 1: return &kMono;
                case 2: return &k2Plane;
                case 3: return &k3Plane;
                case 4: return &k4Plane;
                default: return nullptr;
            }
        case 2: return planes == 1 ? &k2Bit : nullptr;
        case 4: return planes == 1 ? &k4Bit : nullptr;
        case 8:
            if (planes == 3) return &kRGB;
            if (planes == 1) return paletteInfo == 2 ? &kGray : &k8Bit;
            return nullptr;
        default: return nullptr;
    }
}

const ReadKind* KindOfFormat(int16_t pixelFormat, int16_t colorMode) {
    switch (pixelFormat) {
        case kFormatMono: return &kMono;
        case kFormat2Bit: return &k2Bit;
        case kFormat4Bit: return &k4Bit;
        case kFormat8Bit: return colorMode == kModeGray ? &kGray : &k8Bit;
        case kFormat2Plane: return &k2Plane;
        case kFormat3Plane: return &k3Plane;
        case kFormat4Plane: return &k4Plane;
        case kFormatRGB: return &kRGB;
        default: return nullptr;
    }
}

// Bytes of one plane part that hold the row's pixels.
uint32_t UsedBytes(const ReadKind& kind, int16_t columns) {
    uint32_t w = columns > 0 ? (uint32_t)columns : 0;
    if (kind.pixelsPerByte == 0) return w;
    return (w + (uint32_t)kind.pixelsPerByte - 1) / (uint32_t)kind.pixelsPerByte;
}

// Steps 4 to 11 of read start; revertInfo is locked by the caller.
void StartRead(GlobalData* g) {
    HostParamBlock* host = g->host;
    if (ReadHeader(g) != 0) return;
    g->dataLeft -= kHeaderSize;

    int32_t w = EvenWidth(host->imageColumns);
    host->rowStride = w;
    g->planeBufferSize = 0;
    const ReadKind* kind = KindOf(g->bitsPerPixel, g->planeCount, g->paletteInfo);
    if (kind == nullptr) {
        g->result = kErrBadParams;
        return;
    }
    g->pixelFormat = kind->pixelFormat;
    host->colorMode = kind->colorMode;
    host->channelDepth = kind->channelDepth;
    if (kind->pixelFormat == kFormatRGB) {
        host->channelCount = 3;
        host->rowStride = 3 * w;
    }
    if (kind->viaPlaneBuffer) g->planeBufferSize = (uint32_t)kind->parts * (uint32_t)w;

    // Every plane part is decoded into W bytes of room, whatever the file's
    // bytesPerLine: parts longer lose their tail, shorter ones are padded.
    SetScanlineLayout(g, kind->parts, g->lineBytes, (uint32_t)w, UsedBytes(*kind, host->imageColumns));

    if ((host->acceptedModes & (1 << host->colorMode)) == 0) {
        g->result = kErrBadParams;
        return;
    }
    if (!ScanlineFits(g->lineBytes)) {
        g->result = kErrCannotRead;
        return;
    }

    // A buffer of an earlier operation must not pass for this read's.
    g->ioBuffer = nullptr;
    g->ioSize = 0;
    if (AllocateBuffers(g, (uint32_t)host->rowStride) == 0) {
        HLock(host->revertInfo);  // the header reader let it go
        g->result = SetFPos(FileRefOf(g), fsFromStart, FileMapOf(g)->dataOffset);
    }
    if (g->result != 0) {
        ReleaseBuffers(g);
        return;
    }

    host->firstPlane = 0;
    host->sampleStride = 1;
    if (kind->pixelFormat == kFormatRGB) {
        host->lastPlane = 2;
        for (int16_t p = 0; p < 3; p++) host->planeOrder[p] = p;
        host->planeStride = host->rowStride / host->channelCount;
    } else {
        host->lastPlane = 0;
    }
    host->pixelArea.left = 0;
    host->pixelArea.right = host->imageColumns;
    g->rowIndex = 0;
    g->ioPos = g->ioSize;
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

    const ReadKind* kind = KindOfFormat(g->pixelFormat, host->colorMode);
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

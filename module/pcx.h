// Shared records, codes and routines of the PCX file-format module.
//
// Every routine takes the module's state record, GlobalData, first. A routine
// that fails stores a 16-bit code in GlobalData.result; callers test result
// after each step that can fail and stop at the first non-zero code.
#pragma once

#include "host_api.h"
#include "toolbox.h"

#include <stdint.h>

#define PCX_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// ------------------------------------------------------------ result codes

enum {
    kErrBadParams = -30500,   // bad selector, mode or image description
    kErrCannotRead = -30501,  // not a PCX file this module reads, or unreadable
    kErrTooLarge = -30502     // the file would exceed what its 32-bit layout can hold
};

// ------------------------------------------------------------ pixel formats

enum {
    kFormatMono = 1,     // 1 bit, 1 plane
    kFormat2Bit = 2,     // 2 bits, 1 plane
    kFormat4Bit = 4,     // 4 bits, 1 plane
    kFormat8Bit = 8,     // 8 bits, 1 plane
    kFormat2Plane = 12,  // 1 bit, 2 planes
    kFormat3Plane = 13,  // 1 bit, 3 planes
    kFormat4Plane = 14,  // 1 bit, 4 planes
    kFormatRGB = 24      // 8 bits, 3 planes
};

// ------------------------------------------------------------ resources

enum { kShortFileAlertID = 1000, kAboutDialogID = 16000 };
#define kAlertResType TB_FOURCC('A', 'L', 'R', 'T')
#define kDialogResType TB_FOURCC('D', 'L', 'O', 'G')

// ------------------------------------------------------------ file layout

enum {
    kHeaderSize = 128,
    kPaletteRecordSize = 769,  // marker byte + 256 RGB triples
    kPaletteMarker = 12,
    kPcxManufacturer = 10,
    kMaxIOBuffer = 65532,      // ioPos and ioSize are 16-bit
    kMaxChunkBytes = 65536
};

// The 128-byte PCX header, in the file's field order (values in host order).
struct FileHeader {
    uint8_t manufacturer;
    int8_t version;
    uint8_t encoding;
    int8_t bitsPerPixel;
    uint16_t xMin;
    uint16_t yMin;
    uint16_t xMax;
    uint16_t yMax;
    uint16_t hDpi;
    uint16_t vDpi;
    uint8_t colorMap[48];
    uint8_t reserved;
    int8_t planeCount;
    int16_t bytesPerLine;
    uint16_t paletteInfo;
    uint16_t hScreenSize;
    uint16_t vScreenSize;
    uint8_t filler[54];
};

// Where the sections of the document's file lie; kept in the host's
// revertInfo handle for the life of the document, in host byte order.
struct FileMap {
    int32_t fileLength;
    int32_t headerOffset;
    int32_t dataOffset;
    int32_t paletteOffset;  // negative: no trailing palette
};

// ------------------------------------------------------------ state record

struct GlobalData {
    struct HostParamBlock* host;
    int16_t result;
    uint16_t ioPos;
    uint16_t ioSize;
    uint32_t dataLeft;
    uint8_t* ioBuffer;
    BufferID ioBufferId;
    uint8_t* rowBuffer;
    BufferID rowBufferId;
    uint8_t* planeBuffer;
    BufferID planeBufferId;
    uint32_t lineBytes;
    int16_t chunkRows;
    int16_t chunkCount;
    int16_t rowIndex;
    int8_t bitsPerPixel;
    int16_t paletteInfo;
    int16_t planeCount;
    int16_t pixelFormat;
    uint32_t planeBufferSize;
    uint8_t bitMask[8];
    uint8_t shortFileWarned;

    // --- read path additions (below this line, owned by the reader) ---

    // How a decoded scanline lands at its destination (SetScanlineLayout):
    // partCount plane parts of partBytes bytes each in the file, part k
    // stored partStride bytes after part (k - 1). Of each part the first
    // partKeep bytes are kept, the rest decoded and dropped; the bytes from
    // partKeep up to partUsed, which the reader of the destination looks at,
    // are set to 0 so that no earlier row shows through.
    uint32_t partBytes;
    uint32_t partStride;
    uint32_t partKeep;
    uint32_t partUsed;
    int16_t partCount;

    // --- write path additions (below this line, owned by the writer) ---
    // How far the current save has come (kSave... below): each continue and
    // the write start refuse to run on buffers or a FileMap that the step
    // before them did not leave.
    uint8_t savePhase;
};

// ------------------------------------------------------------ save phases

enum {
    kSaveIdle = 0,        // no estimate to build on
    kSaveEstimating = 1,  // estimate buffers held, rows being counted
    kSaveCounted = 2,     // every row counted
    kSaveEstimated = 3,   // size reported; a write may start
    kSaveWriting = 4      // write buffers held, header written
};

// ------------------------------------------------------------ layout facts

// W: the width rounded up to even; one-byte-per-pixel rows are W bytes long.
static inline int32_t EvenWidth(int16_t imageColumns) {
    return ((int32_t)imageColumns + 1) & ~(int32_t)1;
}

// Bytes of a written bitmap scanline: whole 16-bit words of bits.
static inline uint32_t MonoLineBytes(int16_t imageColumns) {
    return imageColumns < 1 ? 0 : (uint32_t)(((int32_t)imageColumns + 15) >> 4) * 2;
}

// Bytes of each of the four plane lines of a written 16-colour scanline: just
// the bytes the pixels need. Common readers take a plane line to be exactly
// that long whatever the header says, so no padding is added.
static inline uint32_t PlaneLineBytes(int16_t imageColumns) {
    return imageColumns < 1 ? 0 : (uint32_t)((int32_t)imageColumns + 7) / 8;
}

// The FileMap at the start of the revertInfo block (lock it while in use).
static inline struct FileMap* FileMapOf(struct GlobalData* g) {
    return (struct FileMap*)*g->host->revertInfo;
}

// The File Manager reference of the open file: the low 16 bits of fileRef.
static inline int16_t FileRefOf(const struct GlobalData* g) {
    return (int16_t)(uint16_t)((uint32_t)g->host->fileRef & 0xFFFFu);
}

// The number of values a pixel of a header kind can take, which is also
// the number of colour slots an indexed image of that kind uses; 0 for the
// kinds read without a palette (bitmap, RGB) or not read at all.
static inline int32_t PixelValueCount(int8_t bitsPerPixel, int8_t planeCount) {
    switch (bitsPerPixel) {
        case 1: return (planeCount >= 2 && planeCount <= 4) ? (1 << planeCount) : 0;
        case 2: return 4;
        case 4: return 16;
        case 8: return planeCount == 1 ? 256 : 0;
        default: return 0;
    }
}

// Bytes of one plane line of the file being saved: the header's bytesPerLine.
// 16-colour rows arrive one byte per pixel (lineBytes = W) and are packed
// into four one-bit plane lines.
static inline uint32_t SavedPlaneBytes(const struct GlobalData* g) {
    if (g->pixelFormat == kFormat4Plane) return PlaneLineBytes(g->host->imageColumns);
    return g->planeCount > 0 ? g->lineBytes / (uint32_t)g->planeCount : 0;
}

// Whether the reader takes a scanline of this many bytes (all planes): it
// must fit the I/O buffer.
static inline int ScanlineFits(uint32_t lineBytes) {
    return lineBytes <= (uint32_t)kMaxIOBuffer;
}

// Whether the file being saved is one the reader takes back: its header's
// bytesPerLine positive as the signed 16-bit field holds it, its scanline
// within the reader's limit. RGB images wider than 21844 pixels and 8-bit
// ones 32767 pixels wide (W = 32768) fail this.
static inline int SavedScanlineReadable(const struct GlobalData* g) {
    uint32_t perPlane = SavedPlaneBytes(g);
    return perPlane <= 0x7FFFu && ScanlineFits(perPlane * (uint32_t)g->planeCount);
}

// True when data bytes are complemented between file and host (bitmap and
// indexed images; greyscale and RGB pass unchanged).
static inline int ComplementsData(const struct GlobalData* g) {
    return g->host->colorMode != kModeGray && g->host->colorMode != kModeRGB;
}

// ------------------------------------------------------------ entry, dispatch

PCX_EXPORT void main_entry(int32_t selector, struct HostParamBlock* block, intptr_t* data, int16_t* result);
PCX_EXPORT void InitGlobals(struct GlobalData* g);
PCX_EXPORT void Dispatch(int16_t selector, struct HostParamBlock* block, struct GlobalData* g, int16_t* result);

// ------------------------------------------------------------ buffers, file map

int16_t AllocateRevertInfo(struct GlobalData* g);
int16_t AllocateBuffers(struct GlobalData* g, uint32_t rowSize);
void ReleaseBuffers(struct GlobalData* g);

// ------------------------------------------------------------ file primitives

PCX_EXPORT uint8_t readBYTE(struct GlobalData* g);
PCX_EXPORT uint16_t readWORD(struct GlobalData* g);
PCX_EXPORT uint32_t readDWORD(struct GlobalData* g);
PCX_EXPORT void readCount(struct GlobalData* g, void* buffer, int32_t count);
PCX_EXPORT void writeBYTE(struct GlobalData* g, int32_t value);
PCX_EXPORT void writeWORD(struct GlobalData* g, int32_t value);
PCX_EXPORT void writeDWORD(struct GlobalData* g, uint32_t value);
PCX_EXPORT void writeCount(struct GlobalData* g, const void* buffer, int32_t count);

// ------------------------------------------------------------ PCX structure

int16_t GetColorTable(struct GlobalData* g, const struct FileHeader* header);
int16_t ReadColorTable(struct GlobalData* g);
void FitColorTable(struct GlobalData* g, int32_t valueCount);
int16_t CreateColorTable(struct GlobalData* g);
int16_t WriteColorTable(struct GlobalData* g);
int16_t ReadHeader(struct GlobalData* g);
int16_t WriteHeader(struct GlobalData* g);

// ------------------------------------------------------------ scanline codec

void SetScanlineLayout(struct GlobalData* g, int16_t partCount, uint32_t partBytes, uint32_t partStride,
                       uint32_t partUsed);
void ReadDataBuffered(struct GlobalData* g);
uint32_t decode(struct GlobalData* g, uint8_t* dest);
void decodebytes_1bit2plane(struct GlobalData* g, uint8_t* dest);
void decodebytes_1bit3plane(struct GlobalData* g, uint8_t* dest);
void decodebytes_1bit4plane(struct GlobalData* g, uint8_t* dest);
void decodebytes_2bit1plane(struct GlobalData* g, uint8_t* dest);
void decodebytes_4bit1plane(struct GlobalData* g, uint8_t* dest);
void WriteDataBuffer(struct GlobalData* g);
uint32_t encode(struct GlobalData* g, const uint8_t* src);
uint32_t encode_estimate(struct GlobalData* g, const uint8_t* src);
void encodebytes_1bit4plane(struct GlobalData* g, const uint8_t* src);

// ------------------------------------------------------------ host operations

void DoReadPrepare(struct GlobalData* g);
void DoReadStart(struct GlobalData* g);
void DoReadContinue(struct GlobalData* g);
void DoReadFinish(struct GlobalData* g);
void DoOptionsPrepare(struct GlobalData* g);
void DoOptionsStart(struct GlobalData* g);
void DoOptionsContinue(struct GlobalData* g);
void DoOptionsFinish(struct GlobalData* g);
void DoEstimatePrepare(struct GlobalData* g);
void DoEstimateStart(struct GlobalData* g);
void DoEstimateContinue(struct GlobalData* g);
void DoEstimateFinish(struct GlobalData* g);
void DoWritePrepare(struct GlobalData* g);
void DoWriteStart(struct GlobalData* g);
void DoWriteContinue(struct GlobalData* g);
void DoWriteFinish(struct GlobalData* g);

// ------------------------------------------------------------ dialogs

PCX_EXPORT void CenterDialog(Handle templateHandle);
PCX_EXPORT void ShowAlert(int16_t alertID);
PCX_EXPORT void DoAbout(struct GlobalData* g);
PCX_EXPORT void OutlineOK(DialogPtr dialog, int16_t item);
PCX_EXPORT void OutlineGroup(DialogPtr dialog, int16_t item);
PCX_EXPORT int32_t GetParameters(void);

#ifdef __cplusplus
}
#endif

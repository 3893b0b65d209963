// Shared records, codes and routines of the PCX file-format module.
//
// Every routine takes the module's state record, GlobalData, first. A routine
// that fails stores a 16-bit code in GlobalData.result; callers test result
// after each step that can fail and stop at the first non-zero code.
#pragma once

#include "host_api.h"
#include "pcx_classify.h"
#include "pcx_host.h"
#include "toolbox.h"

#include <stdint.h>

#define PCX_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// ------------------------------------------------------------ resources

#define kAlertResType TB_FOURCC('A', 'L', 'R', 'T')
#define kDialogResType TB_FOURCC('D', 'L', 'O', 'G')

// ------------------------------------------------------------ buffers

enum {
    kMaxIOBuffer = kPcxMaxScanline,  // ioPos and ioSize are 16-bit
    kMaxChunkBytes = 65536
};

// The header's encoding byte.
enum {
    kEncodingRaw = 0,       // scanlines stored as they are
    kEncodingRunLength = 1  // the run-length byte scheme
};

// Where the sections of the document's file lie; kept in the host's
// revertInfo handle for the life of the document, in host byte order.
struct FileMap {
    int32_t fileLength;
    int32_t headerOffset;
    int32_t dataOffset;
    int32_t paletteOffset;  // kPcxNoPalette: no trailing palette
};

// ------------------------------------------------------------ state record

// The module's whole state between calls, in the handle the host keeps in
// its data cell. Fields that only one direction uses say so.
struct GlobalData {
    struct HostParamBlock* host;  // the block of the call under way (set by Dispatch)
    int16_t result;               // the first failure of the call under way; 0 while all goes well

    // The I/O buffer: encoded bytes between file and codec.
    uint16_t ioPos;       // the next byte to decode, or the next free byte when encoding
    uint16_t ioSize;      // bytes the I/O buffer holds; ioPos == ioSize when used up; 0 without one
    uint32_t dataLeft;    // encoded bytes of the file not yet in the I/O buffer (read) or not yet
                          // written (write); what the estimate counted, before the write
    uint8_t* ioBuffer;    // null while no I/O buffer is held
    BufferID ioBufferId;  // 0 while none is held
    uint8_t* rowBuffer;   // the chunk of rows the host reads or fills (host->pixelData); null when none
    BufferID rowBufferId;
    uint8_t* planeBuffer;  // one scanline as bit planes or packed samples, for the kinds that
                           // need a conversion; null when none
    BufferID planeBufferId;
    uint32_t planeBufferSize;  // bytes of plane buffer the operation asks for; 0 for none

    // The kind of file and its layout.
    int16_t pixelFormat;  // kFormat..., chosen by read start or estimate start
    uint32_t lineBytes;   // one scanline of the file, all planes: planes × bytesPerLine
    uint32_t rowBytes;    // save: one row as the host hands it over (W bytes per plane, or a
                          // bitmap's packed bits)
    int8_t bitsPerPixel;  // save: the header's bits per pixel
    int16_t planeCount;   // save: the header's plane count
    int16_t paletteInfo;  // save: the header's paletteInfo (2 for greyscale)

    // The chunk of rows under way.
    int16_t chunkRows;   // rows a full chunk holds (AllocateBuffers)
    int16_t chunkCount;  // rows of the current chunk; 0 after the last
    int16_t rowIndex;    // the image row the next row of the chunk is

    uint8_t bitMask[8];       // 1, 2, 4 ... 128: bit masks and plane weights
    uint8_t shortFileWarned;  // read: the short-file alert was shown for this read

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
    // read: why the last read start refused its file (enum PcxRefusal),
    // kRefusalNone when it did not; the host learns only kErrCannotRead.
    int16_t refusal;

    // codec: which coding of the scanline codec runs (pcx/codec_path.h): 0,
    // the fastest the CPU has; tests ask for each of the others in turn.
    uint8_t codecPath;
    // The header's encoding (kEncoding...), kEncodingRunLength until a
    // header says otherwise.
    uint8_t encoding;
    // A run that went on past the end of the last scanline decoded: its
    // repetitions still to produce and their value (complemented where the
    // data are), which begin the next scanline. Read start clears it.
    uint32_t runLeft;
    uint8_t runValue;

    // save: how far the current save has come (kSave... below): each continue
    // and the write start refuse to run on buffers or a FileMap that the step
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
static inline int32_t EvenWidth(int16_t imageColumns) { return ((int32_t)imageColumns + 1) & ~(int32_t)1; }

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
static inline struct FileMap* FileMapOf(struct GlobalData* g) { return (struct FileMap*)*g->host->revertInfo; }

// The File Manager reference of the open file: the low 16 bits of fileRef.
static inline int16_t FileRefOf(const struct GlobalData* g) {
    return (int16_t)(uint16_t)((uint32_t)g->host->fileRef & 0xFFFFu);
}

// Bytes of one plane line of the file being saved: the header's bytesPerLine.
// 16-colour rows arrive one byte per pixel (rowBytes = W) and are packed
// into four one-bit plane lines; the other kinds' rows are their scanlines.
static inline uint32_t SavedPlaneBytes(const struct GlobalData* g) {
    if (g->pixelFormat == kFormat4Plane) return PlaneLineBytes(g->host->imageColumns);
    return g->planeCount > 0 ? g->rowBytes / (uint32_t)g->planeCount : 0;
}

// Whether the file being saved is one the reader takes back: its header's
// bytesPerLine positive as the signed 16-bit field holds it, its scanline
// within the reader's limit. RGB images wider than 21844 pixels and 8-bit
// ones 32767 pixels wide (W = 32768) fail this.
static inline int SavedScanlineReadable(const struct GlobalData* g) {
    uint32_t perPlane = SavedPlaneBytes(g);
    return perPlane <= (uint32_t)INT16_MAX && PcxScanlineReadable(g->planeCount, (int32_t)perPlane);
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
// True when the document's revert handle holds a FileMap; otherwise stores
// kErrBadParams (a host that skipped the options step). Handlers check it
// once and hold the handle locked for the whole step.
int FileMapPresent(struct GlobalData* g);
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

void GetColorTable(struct GlobalData* g, const struct FileHeader* header, const struct PcxImageKind* image);
void ReadColorTable(struct GlobalData* g, const uint8_t* colors);
void FitColorTable(struct GlobalData* g, int32_t valueCount);
int16_t CreateColorTable(struct GlobalData* g);
int16_t WriteColorTable(struct GlobalData* g);
int16_t ReadHeader(struct GlobalData* g, struct PcxKind* kind);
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

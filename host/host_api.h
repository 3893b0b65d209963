// The host's side of the file-format module interface: the parameter block
// passed with every call, the buffer procedures, the procedure types, the
// entry point's signature and the selector numbers.
//
// Field order, widths and signedness follow the host's record; pointers are
// native, so on a 64-bit machine the offsets of fields after the first
// pointer differ from those of the 32-bit host. Unused ranges are kept as
// named padding.
#pragma once

#include "toolbox.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A host buffer reference; 0 means "no buffer".
typedef int32_t BufferID;

// Asks whether to stop; only the low 8 bits of the answer count.
typedef int32_t (*TestAbortProc)(void);
// done and total carry 16-bit values.
typedef void (*ReportProgressProc)(int32_t done, int32_t total);
typedef Handle (*NewHandleProc)(int32_t size);

typedef OSErr (*AllocateBufferProc)(int32_t size, BufferID* ref);
typedef uint8_t* (*LockBufferProc)(BufferID ref, Boolean moveHigh);
typedef void (*ReleaseBufferProc)(BufferID ref);

struct BufferSuite {
    uint8_t unused0[4];
    AllocateBufferProc allocate;
    LockBufferProc lock;
    uint8_t unused12[4];
    ReleaseBufferProc release;
};

struct PixelArea {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct HostParamBlock {
    uint8_t unused0[4];
    TestAbortProc testAbort;
    ReportProgressProc reportProgress;
    int32_t dataBudget;
    int32_t minFileBytes;
    int32_t maxFileBytes;
    uint8_t unused24[8];
    int32_t fileRef;  // the module reads the low 16 bits, as a signed number
    uint8_t unused36[8];
    int16_t colorMode;
    int16_t imageRows;
    int16_t imageColumns;
    int16_t channelDepth;
    int16_t channelCount;
    uint8_t unused54[2];
    int32_t resolutionH;  // 16.16 fixed point, dots per inch
    int32_t resolutionV;
    uint8_t redTable[256];
    uint8_t greenTable[256];
    uint8_t blueTable[256];
    uint8_t* pixelData;
    struct PixelArea pixelArea;
    int16_t firstPlane;
    int16_t lastPlane;
    int16_t sampleStride;
    uint8_t unused850[2];
    int32_t rowStride;
    int32_t planeStride;
    int16_t planeOrder[3];
    uint8_t unused866[38];
    int16_t acceptedModes;  // bit n set: the host accepts colorMode n
    uint8_t unused906[2];
    Handle revertInfo;
    NewHandleProc newHandle;
    uint8_t unused916[56];
    struct BufferSuite* bufferSuite;
};

// The entry point. Only the low 16 bits of the selector count, as a signed
// number. The data cell holds 0 before the first call; the module keeps the
// handle of its state there (the cell is pointer-wide on this machine).
typedef void (*MainEntryProc)(int32_t selector, struct HostParamBlock* block, intptr_t* data, int16_t* result);
#define kMainEntryName "main_entry"

// Colour modes.
enum { kModeBitmap = 0, kModeGray = 1, kModeIndexed = 2, kModeRGB = 3 };

// Selectors.
enum {
    kSelectorAbout = 0,
    kSelectorReadPrepare = 1,
    kSelectorReadStart = 2,
    kSelectorReadContinue = 3,
    kSelectorReadFinish = 4,
    kSelectorOptionsPrepare = 5,
    kSelectorOptionsStart = 6,
    kSelectorOptionsContinue = 7,
    kSelectorOptionsFinish = 8,
    kSelectorEstimatePrepare = 9,
    kSelectorEstimateStart = 10,
    kSelectorEstimateContinue = 11,
    kSelectorEstimateFinish = 12,
    kSelectorWritePrepare = 13,
    kSelectorWriteStart = 14,
    kSelectorWriteContinue = 15,
    kSelectorWriteFinish = 16
};

#ifdef __cplusplus
}
#endif

// The Toolbox routines the PCX module calls, as the host process provides
// them. The module is built against these declarations only; the symbols are
// resolved at load time against the toolbox library the host has loaded.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t OSErr;
typedef uint8_t Boolean;
typedef char* Ptr;
typedef Ptr* Handle;     // a relocatable block: pointer to its master pointer
typedef uint32_t ResType;

// Result codes the stand-in produces.
enum {
    noErr = 0,
    dskFulErr = -34,
    ioErr = -36,
    rfNumErr = -51,       // no open file with that reference number
    eofErr = -39,
    posErr = -40,
    wrPermErr = -61,
    memFullErr = -108,
    nilHandleErr = -109,
    memWZErr = -111,      // the handle is not one of ours
    userCanceledErr = -128,
    resNotFound = -192
};

// Positioning modes of SetFPos.
enum { fsAtMark = 0, fsFromStart = 1, fsFromLEOF = 2, fsFromMark = 3 };

// Four-character resource types, first character in the top byte.
#define TB_FOURCC(a, b, c, d) \
    ((ResType)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// The device record of a screen; the module reads only its bounds.
struct GDevice {
    int16_t gdRefNum;
    int16_t gdFlags;
    struct Rect gdRect;
};
typedef struct GDevice* GDPtr;
typedef GDPtr* GDHandle;

typedef struct DialogRecord* DialogPtr;
typedef struct DialogRecord* WindowPtr;
typedef Boolean (*ModalFilterProcPtr)(DialogPtr dialog, void* event, int16_t* itemHit);

// "In front of all windows" for GetNewDialog.
#define kInFrontOfAllWindows ((WindowPtr)(intptr_t)-1)

// File Manager.
OSErr FSRead(int16_t refNum, int32_t* count, void* buffer);
OSErr FSWrite(int16_t refNum, int32_t* count, const void* buffer);
OSErr SetFPos(int16_t refNum, int16_t posMode, int32_t posOffset);
OSErr GetEOF(int16_t refNum, int32_t* logicalEOF);

// Memory Manager.
Handle NewHandleClear(int32_t byteCount);
OSErr MemError(void);
void HLock(Handle h);
void HUnlock(Handle h);
void HNoPurge(Handle h);
void HPurge(Handle h);

// Resource Manager.
Handle GetResource(ResType type, int16_t id);

// Dialog Manager.
DialogPtr GetNewDialog(int16_t dialogID, void* storage, WindowPtr behind);
void ModalDialog(ModalFilterProcPtr filter, int16_t* itemHit);
void DisposDialog(DialogPtr dialog);
void GetDItem(DialogPtr dialog, int16_t item, int16_t* itemType, Handle* itemHandle, struct Rect* box);
int16_t CautionAlert(int16_t alertID, ModalFilterProcPtr filter);

// QuickDraw.
GDHandle GetMainDevice(void);
void OffsetRect(struct Rect* r, int16_t dh, int16_t dv);
void InsetRect(struct Rect* r, int16_t dh, int16_t dv);
void FrameRoundRect(const struct Rect* r, int16_t ovalWidth, int16_t ovalHeight);
void PenNormal(void);
void PenSize(int16_t width, int16_t height);
void MoveTo(int16_t h, int16_t v);
void LineTo(int16_t h, int16_t v);

#ifdef __cplusplus
}
#endif

// Placeholder for the Resource Manager, Dialog Manager and QuickDraw until
// the dialog work builds them: nothing is found and nothing is shown.
#include "faults.h"

namespace tb {
// Reports success and leaves the error string untouched, so a caller goes on and first meets the
// lack of resources as a null from GetResource.
bool OpenResourceFile(const std::string&, std::string*) { return true; }
void CloseResourceFiles() {}
void SetMainScreen(int16_t, int16_t) {}
void InstallUIDriver(UIDriver) {}
}  // namespace tb

extern "C" {
Handle GetResource(ResType, int16_t) { return nullptr; }
DialogPtr GetNewDialog(int16_t, void*, WindowPtr) { return nullptr; }
// The filter is never called and item 1 is answered at once, so a loop that waits for item 1 ends
// on its first pass.
void ModalDialog(ModalFilterProcPtr, int16_t* itemHit) { *itemHit = 1; }
void DisposDialog(DialogPtr) {}
void GetDItem(DialogPtr, int16_t, int16_t* itemType, Handle* itemHandle, Rect* box) {
    *itemType = 0;
    *itemHandle = nullptr;
    *box = Rect{0, 0, 0, 0};
}
int16_t CautionAlert(int16_t, ModalFilterProcPtr) { return 1; }
GDHandle GetMainDevice(void) { return nullptr; }
void OffsetRect(Rect* r, int16_t dh, int16_t dv) {
    r->left = (int16_t)(r->left + dh); r->right = (int16_t)(r->right + dh);
    r->top = (int16_t)(r->top + dv); r->bottom = (int16_t)(r->bottom + dv);
}
// Opposite edges move by opposite amounts: left 0 and right 10 with dh 2 become 2 and 8, and a
// negative dh widens the rectangle.
void InsetRect(Rect* r, int16_t dh, int16_t dv) {
    r->left = (int16_t)(r->left + dh); r->right = (int16_t)(r->right - dh);
    r->top = (int16_t)(r->top + dv); r->bottom = (int16_t)(r->bottom - dv);
}
void FrameRoundRect(const Rect*, int16_t, int16_t) {}
void PenNormal(void) {}
void PenSize(int16_t, int16_t) {}
void MoveTo(int16_t, int16_t) {}
void LineTo(int16_t, int16_t) {}
}

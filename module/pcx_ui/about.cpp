// The about box.
#include "pcx.h"
#include "templates.h"

extern "C" {

// A missing template or a dialog that cannot be built is reported as
// resNotFound, so the host can say why nothing was shown.
void DoAbout(GlobalData* g) {
    Handle about = HoldTemplate(kDialogResType, kAboutDialogID);
    if (about == nullptr) {
        g->result = resNotFound;
        return;
    }
    DialogPtr dialog = GetNewDialog(kAboutDialogID, nullptr, kInFrontOfAllWindows);
    if (dialog == nullptr) {
        g->result = resNotFound;
    } else {
        int16_t item = 0;  // whichever item closes the box, it closes
        ModalDialog(nullptr, &item);
        DisposDialog(dialog);
    }
    ReleaseTemplate(about);
}

// Part of the exported interface; nothing in the module calls it.
int32_t GetParameters(void) { return 1; }

}  // extern "C"

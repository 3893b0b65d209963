// Placing the module's windows on the main screen, and the caution alert.
#include "pcx.h"
#include "templates.h"

#include <string.h>

extern "C" {

// The template's rectangle is moved to the origin first, so placing an
// already placed template gives the same place again.
void CenterDialog(Handle templateHandle) {
    if (templateHandle == nullptr || *templateHandle == nullptr) return;
    GDHandle device = GetMainDevice();
    if (device == nullptr || *device == nullptr) return;
    const Rect screen = (*device)->gdRect;
    const int16_t screenWidth = (int16_t)(screen.right - screen.left);
    const int16_t screenHeight = (int16_t)(screen.bottom - screen.top);

    Rect r;
    memcpy(&r, *templateHandle, sizeof r);
    OffsetRect(&r, (int16_t)-r.left, (int16_t)-r.top);
    // Centred across, and a third of the way down below a 20-pixel band;
    // the divisions truncate toward zero.
    const int16_t dh = (int16_t)((screenWidth - r.right) / 2);
    const int16_t dv = (int16_t)((screenHeight - r.bottom - 20) / 3 + 20);
    OffsetRect(&r, dh, dv);
    memcpy(*templateHandle, &r, sizeof r);
}

void ShowAlert(int16_t alertID) {
    Handle alert = HoldTemplate(kAlertResType, alertID);
    if (alert == nullptr) return;
    CautionAlert(alertID, nullptr);
    ReleaseTemplate(alert);
}

}  // extern "C"

Handle HoldTemplate(ResType type, int16_t id) {
    Handle h = GetResource(type, id);
    if (h == nullptr) return nullptr;
    HNoPurge(h);
    CenterDialog(h);
    return h;
}

void ReleaseTemplate(Handle templateHandle) { HPurge(templateHandle); }

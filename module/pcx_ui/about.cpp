// Placeholder until the about box is built.
#include "pcx.h"

extern "C" {
void DoAbout(GlobalData* g) { g->result = kErrBadParams; }
void OutlineOK(DialogPtr, int16_t) {}
void OutlineGroup(DialogPtr, int16_t) {}
int32_t GetParameters(void) { return 1; }
}

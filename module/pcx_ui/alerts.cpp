// Placeholder until alerts are built.
#include "pcx.h"

extern "C" {
void CenterDialog(Handle) {}
void ShowAlert(int16_t) {}
}

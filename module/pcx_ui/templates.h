// Loading and placing the templates of the module's windows, shared by the
// alert and the about box.
#pragma once

#include "pcx.h"

// Loads a window template, keeps it in memory and places it (CenterDialog)
// so that the window built from it afterwards comes up centred. Returns
// null, having placed nothing, when the template is not there.
Handle HoldTemplate(ResType type, int16_t id);

// Lets the template be purged again; the placed rectangle stays in the
// loaded copy.
void ReleaseTemplate(Handle templateHandle);

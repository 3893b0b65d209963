// Opening a PCX file into a new GIMP image: the rows go into the layer's
// buffer chunk by chunk as the module delivers them.
#pragma once

#include "status.h"

#include <libgimp/gimp.h>

#include <string>

namespace gimpplugin {

// Returns the new image's ID, or -1 with *status saying why. A file whose
// data end early loads with the rest filled in, and *shortFile says so.
gint32 LoadPcxImage(const std::string& path, hostkit::Status* status, bool* shortFile);

}  // namespace gimpplugin

// What the loader needs of the host side: the PCX module, found beside the
// loader, and the command's words for the ways a load or a save ends, as
// GErrors.
#pragma once

#include "adapter_support.h"

#include <glib.h>

#include <string>

namespace pixbufloader {

// The module, loaded once for the process; null with *error set.
const hostkit::ModuleLibrary* Module(std::string* error);

// Sets *error (when given) from a failed status: corrupt image, unknown
// kind or insufficient memory by the module's code, `fallback` otherwise.
void SetError(GError** error, const hostkit::Status& status, int fallback);

}  // namespace pixbufloader

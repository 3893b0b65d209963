// What the loader needs of the host side: the PCX module, loaded once for
// the process from beside the loader, and the command's words for the ways
// a load or a save ends, as GErrors.
#pragma once

#include "module_library.h"
#include "status.h"

#include <glib.h>

#include <cstdint>
#include <string>

namespace pixbufloader {

// The module, loaded on first use; null with *error set when it cannot be.
const hostkit::ModuleLibrary* Module(std::string* error);

// A PCX header can claim 32767 x 32767 pixels from a few bytes; like the
// command, the loader refuses images beyond this many pixels before it
// allocates anything for them.
constexpr uint64_t kMaxPixels = 100000000;
hostkit::Status CheckPixelCount(int64_t width, int64_t height);

// Reading failed: the command's words for why, from the module's code and,
// for a refusal, from a look at the file's header.
hostkit::Status ExplainReadFailure(hostkit::Status status, const uint8_t* file, size_t size);

// Sets *error (when given) from a failed status: corrupt image, unknown
// kind or insufficient memory by the module's code, `fallback` otherwise.
void SetError(GError** error, const hostkit::Status& status, int fallback);

}  // namespace pixbufloader

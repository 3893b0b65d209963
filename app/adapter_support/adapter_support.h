// What the desktop adapters (the gdk-pixbuf loader, the GIMP plug-in)
// share on the host side: the module, loaded once for the process from a
// place relative to the adapter's own file, the pixel limit, and the
// command's words for why a file could not be opened.
#pragma once

#include "module_library.h"
#include "status.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace adapters {

// The module at relativeDir from the adapter's folder ($PCX_MODULE
// overrides it), loaded on first use; null with *error set when it cannot
// be loaded.
const hostkit::ModuleLibrary* Module(const char* relativeDir, std::string* error);

// A PCX header can claim 32767 x 32767 pixels from a few bytes; like the
// command, the adapters refuse images beyond this many pixels before they
// allocate anything for them.
constexpr uint64_t kMaxPixels = 100000000;
hostkit::Status CheckPixelCount(int64_t width, int64_t height);

// Reading failed: the command's words for why. The module only says it
// cannot read a file; the command's inspector says why (the file given by
// its bytes or by its path).
// *refusal (when given) receives the classifier's reason (enum PcxRefusal),
// kRefusalNone when the file was not refused.
hostkit::Status ExplainReadFailure(hostkit::Status status, const uint8_t* file, size_t size, int* refusal = nullptr);
hostkit::Status ExplainReadFailure(hostkit::Status status, const std::string& path);

}  // namespace adapters

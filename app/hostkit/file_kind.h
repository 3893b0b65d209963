// What an open PCX file is, as the host works it out for itself with the
// classifier the module uses: the kind it opens as, or why it is refused.
#pragma once

#include "pcx_classify.h"

#include <cstdint>

namespace hostkit {

// The header, the end bytes and the kind of the file behind fileRef (a File
// Manager reference number). Returns 0, or the File Manager's code when the
// file cannot be measured or read.
int16_t ClassifyOpenFile(int16_t fileRef, FileHeader* header, PcxTail* tail, PcxKind* kind);

}  // namespace hostkit

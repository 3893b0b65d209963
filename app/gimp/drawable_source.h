// Exporting a GIMP drawable as a PCX file: the module asks for the rows
// chunk by chunk and they are read from the drawable's buffer as asked.
#pragma once

#include "status.h"

#include <libgimp/gimp.h>

#include <string>

namespace gimpplugin {

// Saves the drawable (of an RGB, grey or indexed image without alpha) to
// path, as the kind of PCX file the pcx command would choose for it. The
// file appears only when the whole save succeeded.
hostkit::Status SavePcxImage(gint32 image, gint32 drawable, const std::string& path);

}  // namespace gimpplugin

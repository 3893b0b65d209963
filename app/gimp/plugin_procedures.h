// The plug-in's procedures, with names of their own so that they sit beside
// GIMP's own PCX plug-in rather than replace it.
#pragma once

namespace gimpplugin {

constexpr const char kLoadProcedure[] = "file-pcx-module-load";
constexpr const char kExportProcedure[] = "file-pcx-module-export";
constexpr const char kAboutProcedure[] = "plug-in-pcx-module-about";

}  // namespace gimpplugin

// The plug-in's side of the hostkit: the module, found from the plug-in's
// own folder, and a session whose progress shows in GIMP.
#pragma once

#include "adapter_support.h"
#include "session.h"

#include <memory>
#include <string>

namespace gimpplugin {

// The module, loaded once; null with *error set.
const hostkit::ModuleLibrary* Module(std::string* error);

// A session on the module, or null with *status set when the module cannot
// be loaded.
std::unique_ptr<hostkit::Session> NewSession(hostkit::Status* status);

}  // namespace gimpplugin

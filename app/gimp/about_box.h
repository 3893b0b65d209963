// The module's about box, shown through the module's own about selector:
// its dialog is drawn as a GIMP dialog when a person is there to see it.
#pragma once

#include "status.h"

#include <string>

namespace gimpplugin {

// Shows the about box; interactive: as a dialog that waits for a button.
// *texts receives the box's texts, one line each, either way.
hostkit::Status ShowAboutBox(bool interactive, std::string* texts);

}  // namespace gimpplugin

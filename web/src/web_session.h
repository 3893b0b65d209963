// The page's host: the module linked into the program, its resources built
// in, and a fresh hostkit session (module state and document) per operation.
#pragma once

#include "session.h"
#include "status.h"

#include <memory>

namespace web {

// A session over the linked-in module, its resources open. Null with *status
// saying why when the resources cannot be read.
std::unique_ptr<hostkit::Session> NewSession(hostkit::Status* status);

}  // namespace web

// Per-thread call counters and injected faults, shared by the managers.
#pragma once

#include "toolbox_control.h"

namespace tb::detail {

// Counts one call of the routine on this thread; returns the injected code
// when this is the call chosen to fail, otherwise noErr.
OSErr CountCall(Routine routine);

}  // namespace tb::detail

// Per-thread call counters and injected faults, shared by the managers.
#pragma once

#include "toolbox_control.h"

namespace tb::detail {

// Counts one call of the routine on this thread; returns the injected code
// when this is the call chosen to fail, otherwise noErr.
OSErr CountCall(Routine routine);

// Counts one read of the host's file system on this thread.
void CountSystemRead();

}  // namespace tb::detail

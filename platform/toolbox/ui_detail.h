// What the Resource Manager, the Dialog Manager and QuickDraw share inside
// the stand-in.
#pragma once

#include "toolbox_control.h"

#include <cstdint>
#include <vector>

namespace tb::detail {

// A drawing port: a pen and the record of what was drawn.
struct GrafPort {
    PenState pen;
    std::vector<DrawCommand> log;
};

// The bytes of a resource for building a window from it: the thread's
// loaded copy when there is one (so a rectangle moved in memory takes
// effect), else the resource in the open files. Not counted as a
// GetResource call and never drops loaded copies. False when not found.
bool TemplateBytes(ResType type, int16_t id, std::vector<uint8_t>* bytes);

// The port of a live dialog of this thread, or null.
GrafPort* PortOf(DialogPtr dialog);
// Makes port current (null: the thread's screen port); returns the previous
// current port (null when it was the screen port).
GrafPort* SwapPort(GrafPort* port);
// A port that goes away stops being current.
void ForgetPort(GrafPort* port);

}  // namespace tb::detail

// The about box in a terminal: its texts in a frame that fits the
// terminal, closed by the keys its button answers to.
#pragma once

#include "toolbox_control.h"

#include <functional>
#include <string>

namespace about {

// The dialog's texts, wrapped inside a frame as wide as the window in
// character cells of cellWidth pixels, or as the terminal's columns when
// those are fewer; its buttons at the bottom and how to close it below.
std::string TerminalFrame(const tb::DialogView& view, int cellWidth, int columns);

// The width of the terminal on fd in columns; 80 when it says none.
int TerminalColumns(int fd);

// Calls show() once keys on the terminal on fd are read one at a time and
// not echoed (so that none pressed as the box appears shows), then waits
// until Enter, Space, Esc or q is pressed, or the input ends; Ctrl-C closes
// it too, and so does a stop asked for from outside (SIGTERM, SIGHUP). The
// terminal is given back as it was on every way out.
void WaitForCloseKey(int fd, const std::function<void()>& show);

}  // namespace about

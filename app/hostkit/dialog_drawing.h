// Drawing a module's dialog into its window's port, as the Window and Dialog
// Managers would on a screen, for hosts that show the dialog as a picture:
// the window's frame, each button's rounded outline, and each user item
// through the module's drawing procedure. Texts are the host's to set (the
// Toolbox stand-in has no fonts): each static text and button title goes to
// the text callback.
#pragma once

#include "toolbox_control.h"

#include <functional>

namespace hostkit {

using ItemDrawProc = void (*)(DialogPtr dialog, int16_t item);

// Draws into view.dialog's port, which it leaves current. userItemProc may be
// null (user items are then left empty).
void DrawDialogWindow(const tb::DialogView& view, ItemDrawProc userItemProc,
                      const std::function<void(const tb::DialogItemView& item)>& text);

}  // namespace hostkit

// The module's about box as a picture: the module shows its dialog through
// the about selector; the window is drawn into the dialog's port through the
// QuickDraw stand-in (frame, buttons, and the default button's ring by the
// module's own OutlineOK) and rendered. The texts come back with their
// boxes for the page to set in its own font: the stand-in has none.
#pragma once

#include "status.h"
#include "toolbox_control.h"

#include <string>
#include <vector>

namespace web {

struct TextBox {
    Rect box{};
    std::string text;
    bool centered = false;  // a button title
};

struct AboutPicture {
    hostkit::Status status;
    tb::RgbImage image;
    std::vector<TextBox> texts;
};

AboutPicture DrawAbout();

}  // namespace web

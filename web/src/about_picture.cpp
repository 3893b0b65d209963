#include "about_picture.h"

#include "dialog_drawing.h"
#include "sequences.h"
#include "web_session.h"

// Exported by the module: rings the default button, as the drawing procedure
// of the user item around it.
extern "C" void OutlineOK(DialogPtr dialog, int16_t item);

namespace web {
namespace {

// Draws the window, keeping its texts for the page, and renders it.
AboutPicture Draw(const tb::DialogView& view) {
    AboutPicture picture;
    hostkit::DrawDialogWindow(view, &OutlineOK, [&picture](const tb::DialogItemView& item) {
        picture.texts.push_back({item.box, item.text, (item.type & ~tb::kItemDisabled) == tb::kButtonItem});
    });
    picture.image = tb::RenderPort(view.bounds.right - view.bounds.left, view.bounds.bottom - view.bounds.top);
    tb::ClearDrawing();
    tb::SetPort(nullptr);
    return picture;
}

}  // namespace

AboutPicture DrawAbout() {
    AboutPicture picture;
    std::unique_ptr<hostkit::Session> session = NewSession(&picture.status);
    if (!session) return picture;
    int shown = 0;
    hostkit::HostHooks hooks;
    hooks.dialog = [&](const tb::DialogView& view) -> int16_t {
        if (shown++ == 0) picture = Draw(view);
        return 1;  // OK, the default button
    };
    session->SetHooks(hooks);
    hostkit::Status status = hostkit::ShowAbout(*session);
    picture.status = status;
    if (status.ok() && shown == 0) picture.status = hostkit::Status::Fail("the module showed no about box");
    return picture;
}

}  // namespace web

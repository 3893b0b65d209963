#include "about_picture.h"

#include "sequences.h"
#include "web_session.h"

// Exported by the module: rings the default button, as the drawing procedure
// of the user item around it.
extern "C" void OutlineOK(DialogPtr dialog, int16_t item);

namespace web {
namespace {

int16_t Kind(const tb::DialogItemView& item) { return (int16_t)(item.type & ~tb::kItemDisabled); }

// Draws the window as the Window and Dialog Managers would on a screen.
AboutPicture Draw(const tb::DialogView& view) {
    AboutPicture picture;
    const int width = view.bounds.right - view.bounds.left, height = view.bounds.bottom - view.bounds.top;
    tb::SetPort(view.dialog);
    tb::ClearDrawing();
    // The frame of a modal dialog: a thin line and a thicker one inside it.
    PenNormal();
    tb::FrameRect(Rect{0, 0, (int16_t)height, (int16_t)width});
    PenSize(2, 2);
    tb::FrameRect(Rect{3, 3, (int16_t)(height - 3), (int16_t)(width - 3)});
    PenNormal();
    for (size_t i = 0; i < view.items.size(); i++) {
        const tb::DialogItemView& item = view.items[i];
        switch (Kind(item)) {
            case tb::kButtonItem:
                FrameRoundRect(&item.box, 16, 16);
                picture.texts.push_back({item.box, item.text, true});
                break;
            case tb::kStaticTextItem: picture.texts.push_back({item.box, item.text, false}); break;
            case tb::kUserItem: OutlineOK(view.dialog, (int16_t)(i + 1)); break;
            default: break;
        }
    }
    picture.image = tb::RenderPort(width, height);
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

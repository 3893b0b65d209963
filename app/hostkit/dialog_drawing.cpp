/*
 * Paints a dialog in one pass: it selects and clears the port, draws the frame, then visits the
 * items in order. Outlines are drawn here, while texts and user items go to the caller's
 * callbacks.
 */
#include "dialog_drawing.h"

namespace hostkit {

void DrawDialogWindow(const tb::DialogView& view, ItemDrawProc userItemProc,
                      const std::function<void(const tb::DialogItemView& item)>& text) {
    const int16_t width = (int16_t)(view.bounds.right - view.bounds.left);
    const int16_t height = (int16_t)(view.bounds.bottom - view.bounds.top);
    tb::SetPort(view.dialog);
    tb::ClearDrawing();
    // The frame of a modal dialog: a thin line and a thicker one inside it.
    PenNormal();
    tb::FrameRect(Rect{0, 0, height, width});
    PenSize(2, 2);
    tb::FrameRect(Rect{3, 3, (int16_t)(height - 3), (int16_t)(width - 3)});
    PenNormal();
    for (size_t i = 0; i < view.items.size(); i++) {
        const tb::DialogItemView& item = view.items[i];
        // The disabled flag is masked off, so disabled items are drawn like enabled ones.
        switch ((int16_t)(item.type & ~tb::kItemDisabled)) {
            case tb::kButtonItem:
                FrameRoundRect(&item.box, 16, 16);
                text(item);
                break;
            case tb::kStaticTextItem: text(item); break;
            case tb::kUserItem:
                // Dialog item numbers start at 1, the vector at 0.
                if (userItemProc) userItemProc(view.dialog, (int16_t)(i + 1));
                break;
            default: break;
        }
    }
}

}  // namespace hostkit

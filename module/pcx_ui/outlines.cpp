// Drawing aids for dialogs, called as the drawing procedures of user items:
// the ring around the default button and the frame around a group.
#include "pcx.h"

namespace {

Rect ItemBox(DialogPtr dialog, int16_t item) {
    int16_t type;
    Handle handle;
    Rect box;
    GetDItem(dialog, item, &type, &handle, &box);
    return box;
}

void SquarePen(int16_t size) {
    PenNormal();
    PenSize(size, size);
}

}  // namespace

extern "C" {

// Item 1 is the default button, whichever item's procedure this is.
void OutlineOK(DialogPtr dialog, int16_t) {
    Rect ring = ItemBox(dialog, 1);
    SquarePen(3);
    InsetRect(&ring, -4, -4);
    FrameRoundRect(&ring, 16, 16);
    PenNormal();
}

// One clockwise path from the title's right end round to its left end, so
// the title sits in a gap of the frame's top edge. Part of the exported
// interface; the about box does not use it.
void OutlineGroup(DialogPtr dialog, int16_t item) {
    const Rect title = ItemBox(dialog, (int16_t)(item + 1));
    const Rect frame = ItemBox(dialog, item);
    SquarePen(1);
    MoveTo(title.right, frame.top);
    LineTo(frame.right, frame.top);
    LineTo(frame.right, frame.bottom);
    LineTo(frame.left, frame.bottom);
    LineTo(frame.left, frame.top);
    LineTo(title.left, frame.top);
    PenNormal();
}

}  // extern "C"

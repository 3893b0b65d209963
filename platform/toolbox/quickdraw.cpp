// QuickDraw without a screen: each port records what is drawn into it, and
// a port's record can be rendered into an RGB image. The main device's
// bounds are set by the host; the pen, the ports and the device record are
// per thread.
#include "ui_detail.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace tb {
namespace {

std::atomic<int32_t> gScreenSize{(640 << 16) | 480};  // width in the high half

thread_local detail::GrafPort tScreenPort;
thread_local detail::GrafPort* tCurrent = nullptr;

detail::GrafPort& Current() { return tCurrent ? *tCurrent : tScreenPort; }

DrawCommand Command(DrawOp op) {
    DrawCommand c;
    c.op = op;
    c.penWidth = Current().pen.width;
    c.penHeight = Current().pen.height;
    return c;
}

void Record(DrawCommand c) { Current().log.push_back(std::move(c)); }

int16_t Wrap(int value) { return (int16_t)value; }

// ------------------------------------------------------------ rendering

struct Canvas {
    RgbImage& image;
    void Plot(int x, int y) {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
        uint8_t* p = &image.pixels[((size_t)y * (size_t)image.width + (size_t)x) * 3];
        p[0] = p[1] = p[2] = 0;
    }
};

// Whether the pixel (x, y) lies inside the rounded rectangle [left, right)
// x [top, bottom) with corner ovals ow x oh (0: square corners), judged at
// the pixel's centre.
bool InsideRoundRect(int x, int y, int top, int left, int bottom, int right, int ow, int oh) {
    if (x < left || x >= right || y < top || y >= bottom) return false;
    double rx = std::min(ow, right - left) / 2.0;
    double ry = std::min(oh, bottom - top) / 2.0;
    if (rx <= 0 || ry <= 0) return true;
    double cx = x + 0.5, cy = y + 0.5;
    double ex = cx < left + rx ? left + rx : cx > right - rx ? right - rx : cx;
    double ey = cy < top + ry ? top + ry : cy > bottom - ry ? bottom - ry : cy;
    double dx = (cx - ex) / rx, dy = (cy - ey) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// The frame lies inside the rectangle, as wide as the pen.
void RenderFrame(Canvas& canvas, const DrawCommand& c, int ow, int oh) {
    const Rect& r = c.rect;
    int pw = c.penWidth, ph = c.penHeight;
    if (pw <= 0 || ph <= 0) return;
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, canvas.image.height); y++) {
        for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, canvas.image.width); x++) {
            if (!InsideRoundRect(x, y, r.top, r.left, r.bottom, r.right, ow, oh)) continue;
            if (InsideRoundRect(x, y, r.top + ph, r.left + pw, r.bottom - ph, r.right - pw,
                                std::max(ow - 2 * pw, 0), std::max(oh - 2 * ph, 0)))
                continue;
            canvas.Plot(x, y);
        }
    }
}

// The pen's rectangle hangs below and to the right of each point of the line.
void RenderLine(Canvas& canvas, const DrawCommand& c) {
    if (c.penWidth <= 0 || c.penHeight <= 0) return;
    int x = c.from.h, y = c.from.v;
    const int dx = std::abs(c.to.h - x), dy = -std::abs(c.to.v - y);
    const int sx = x < c.to.h ? 1 : -1, sy = y < c.to.v ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        for (int py = 0; py < c.penHeight; py++)
            for (int px = 0; px < c.penWidth; px++) canvas.Plot(x + px, y + py);
        if (x == c.to.h && y == c.to.v) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

}  // namespace

void SetMainScreen(int16_t width, int16_t height) {
    gScreenSize.store(((int32_t)(uint16_t)width << 16) | (uint16_t)height);
}

void SetPort(DialogPtr dialog) { tCurrent = dialog ? detail::PortOf(dialog) : nullptr; }

std::vector<DrawCommand> DrawingLog() { return Current().log; }
void ClearDrawing() { Current().log.clear(); }
PenState CurrentPen() { return Current().pen; }

void FrameRect(const Rect& r) {
    DrawCommand c = Command(DrawOp::FrameRect);
    c.rect = r;
    Record(std::move(c));
}

void DrawTextBox(const Rect& box, const std::string& text) {
    DrawCommand c = Command(DrawOp::Text);
    c.rect = box;
    c.text = text;
    Record(std::move(c));
}

RgbImage RenderPort(int width, int height, const TextPainter& paintText) {
    RgbImage image;
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    image.pixels.assign((size_t)image.width * (size_t)image.height * 3, 0xFF);
    Canvas canvas{image};
    for (const DrawCommand& c : Current().log) {
        switch (c.op) {
            case DrawOp::Line: RenderLine(canvas, c); break;
            case DrawOp::FrameRect: RenderFrame(canvas, c, 0, 0); break;
            case DrawOp::FrameRoundRect: RenderFrame(canvas, c, c.ovalWidth, c.ovalHeight); break;
            case DrawOp::Text:
                if (paintText) paintText(image, c);
                break;
        }
    }
    return image;
}

namespace detail {

GrafPort* SwapPort(GrafPort* port) {
    GrafPort* previous = tCurrent;
    tCurrent = port;
    return previous;
}

void ForgetPort(GrafPort* port) {
    if (tCurrent == port) tCurrent = nullptr;
}

}  // namespace detail
}  // namespace tb

extern "C" {

GDHandle GetMainDevice(void) {
    thread_local GDevice device{};
    thread_local GDPtr master = &device;
    int32_t size = tb::gScreenSize.load();
    device.gdRect = Rect{0, 0, (int16_t)(size & 0xFFFF), (int16_t)(size >> 16)};
    return &master;
}

void OffsetRect(Rect* r, int16_t dh, int16_t dv) {
    r->left = tb::Wrap(r->left + dh);
    r->right = tb::Wrap(r->right + dh);
    r->top = tb::Wrap(r->top + dv);
    r->bottom = tb::Wrap(r->bottom + dv);
}

// A rectangle shrunk to nothing becomes (0, 0, 0, 0).
void InsetRect(Rect* r, int16_t dh, int16_t dv) {
    Rect out{tb::Wrap(r->top + dv), tb::Wrap(r->left + dh), tb::Wrap(r->bottom - dv), tb::Wrap(r->right - dh)};
    if (out.bottom <= out.top || out.right <= out.left) out = Rect{0, 0, 0, 0};
    *r = out;
}

void FrameRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight) {
    tb::DrawCommand c = tb::Command(tb::DrawOp::FrameRoundRect);
    c.rect = *r;
    c.ovalWidth = ovalWidth;
    c.ovalHeight = ovalHeight;
    tb::Record(std::move(c));
}

// Only the size is modelled; the pen's location stays.
void PenNormal(void) {
    tb::PenState& pen = tb::Current().pen;
    pen.width = 1;
    pen.height = 1;
}

void PenSize(int16_t width, int16_t height) {
    tb::PenState& pen = tb::Current().pen;
    pen.width = width;
    pen.height = height;
}

void MoveTo(int16_t h, int16_t v) { tb::Current().pen.location = tb::Point{h, v}; }

void LineTo(int16_t h, int16_t v) {
    tb::DrawCommand c = tb::Command(tb::DrawOp::Line);
    c.from = tb::Current().pen.location;
    c.to = tb::Point{h, v};
    tb::Current().pen.location = c.to;
    tb::Record(std::move(c));
}

}  // extern "C"

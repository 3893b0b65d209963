// The dialog drawing aids, checked from what QuickDraw recorded and rendered.
#include "pcx.h"
#include "toolbox_control.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds small dialogs from item lists, runs the outline routines on them and checks the result in
// two ways: the drawing commands recorded for the current port, and the pixels rendered from them.
// The fixture clears the drawing state before and after a test and starts with a 7 by 5 pen, so a
// routine that left the pen alone would fail the checks for 1 by 1. Rectangles are written top,
// left, bottom, right, while points are written across first, then down.
tb::DialogItemView Item(int16_t type, Rect box) { return tb::DialogItemView{type, box, ""}; }

// A dialog made of the given items, disposed at the end of the test.
class DrawingTest : public ::testing::Test {
protected:
    // Keeps the latest dialog for TearDown to dispose, so call it once per test.
    DialogPtr MakeDialog(std::vector<tb::DialogItemView> items) {
        tb::DialogView view;
        view.bounds = Rect{0, 0, 300, 400};
        view.items = std::move(items);
        dialog_ = tb::NewDialog(view);
        return dialog_;
    }
    void SetUp() override {
        tb::SetPort(nullptr);
        tb::ClearDrawing();
        PenSize(7, 5);  // anything but normal, so that resetting shows
    }
    void TearDown() override {
        if (dialog_) DisposDialog(dialog_);
        tb::ClearDrawing();
        PenNormal();
    }
    // Three bytes per pixel, row after row, and the first of them decides. In an image 300 wide,
    // (230, 96) is at (96 * 300 + 230) * 3 = 87090. The caller keeps x and y inside the image.
    static bool Black(const tb::RgbImage& image, int x, int y) {
        return image.pixels[((size_t)y * image.width + x) * 3] == 0;
    }

    DialogPtr dialog_ = nullptr;
};

class OutlineOKTest : public DrawingTest, public ::testing::WithParamInterface<int16_t> {};

// The ring is item 1 grown by 4 on each side: 100, 200, 120, 260 becomes 96, 196, 124, 264. Item 5
// already has that rectangle, so growing item 5 instead would give 92, 192, 128, 268 and fail when
// the parameter is 5.
TEST_P(OutlineOKTest, RingsItemOneWithAThickRoundedFrame) {
    DialogPtr d = MakeDialog({Item(tb::kButtonItem, {100, 200, 120, 260}), Item(tb::kStaticTextItem, {10, 10, 30, 90}),
                              Item(tb::kUserItem, {40, 40, 60, 60}), Item(tb::kUserItem, {70, 70, 80, 80}),
                              Item(tb::kUserItem, {96, 196, 124, 264})});
    ASSERT_NE(d, nullptr);
    OutlineOK(d, GetParam());
    std::vector<tb::DrawCommand> log = tb::DrawingLog();
    ASSERT_EQ(log.size(), 1u);
    const tb::DrawCommand& ring = log[0];
    EXPECT_EQ(ring.op, tb::DrawOp::FrameRoundRect);
    EXPECT_EQ(ring.rect.top, 96);
    EXPECT_EQ(ring.rect.left, 196);
    EXPECT_EQ(ring.rect.bottom, 124);
    EXPECT_EQ(ring.rect.right, 264);
    EXPECT_EQ(ring.ovalWidth, 16);
    EXPECT_EQ(ring.ovalHeight, 16);
    EXPECT_EQ(ring.penWidth, 3);
    EXPECT_EQ(ring.penHeight, 3);
    tb::PenState pen = tb::CurrentPen();
    EXPECT_EQ(pen.width, 1);
    EXPECT_EQ(pen.height, 1);
}

INSTANTIATE_TEST_SUITE_P(ItemNumbers, OutlineOKTest, ::testing::Values(1, 5));

TEST_F(DrawingTest, OutlineOKRendersARingInsideItsFrame) {
    DialogPtr d = MakeDialog({Item(tb::kButtonItem, {100, 200, 120, 260})});
    OutlineOK(d, 1);
    tb::RgbImage image = tb::RenderPort(300, 150);
    ASSERT_EQ(image.width, 300);
    ASSERT_EQ(image.height, 150);
    EXPECT_TRUE(Black(image, 230, 96));   // top edge, three pixels deep
    EXPECT_TRUE(Black(image, 230, 98));
    EXPECT_FALSE(Black(image, 230, 99));
    EXPECT_FALSE(Black(image, 230, 95));
    EXPECT_TRUE(Black(image, 263, 110));  // right edge, inside the rectangle
    // The right coordinate is exclusive: a 3-wide pen inside 264 covers columns 261 to 263.
    EXPECT_FALSE(Black(image, 264, 110));
    EXPECT_FALSE(Black(image, 196, 96));  // the corner is rounded off
    EXPECT_FALSE(Black(image, 230, 110)); // the button itself is not painted
}

TEST_F(DrawingTest, OutlineGroupDrawsOnePathWithAGapForTheTitle) {
    DialogPtr d = MakeDialog({Item(tb::kUserItem, {18, 20, 100, 200}), Item(tb::kStaticTextItem, {10, 30, 26, 90})});
    ASSERT_NE(d, nullptr);
    OutlineGroup(d, 1);
    std::vector<tb::DrawCommand> log = tb::DrawingLog();
    // The path starts at the title's right edge, goes clockwise round the frame and ends at the
    // title's left edge, which leaves 30 to 90 open along the top.
    const std::vector<tb::Point> want = {{90, 18}, {200, 18}, {200, 100}, {20, 100}, {20, 18}, {30, 18}};
    ASSERT_EQ(log.size(), want.size() - 1);
    for (size_t i = 0; i < log.size(); i++) {
        EXPECT_EQ(log[i].op, tb::DrawOp::Line);
        EXPECT_EQ(log[i].from, want[i]) << "segment " << i;
        EXPECT_EQ(log[i].to, want[i + 1]) << "segment " << i;
        EXPECT_EQ(log[i].penWidth, 1);
        EXPECT_EQ(log[i].penHeight, 1);
    }
    tb::PenState pen = tb::CurrentPen();
    EXPECT_EQ(pen.width, 1);
    EXPECT_EQ(pen.height, 1);

    tb::RgbImage image = tb::RenderPort(220, 120);
    EXPECT_TRUE(Black(image, 25, 18));
    EXPECT_FALSE(Black(image, 60, 18));  // the gap behind the title
    EXPECT_TRUE(Black(image, 150, 18));
    // A line covers its own coordinate, so the right side is at column 200, where a framed
    // rectangle would stop at 199.
    EXPECT_TRUE(Black(image, 200, 60));
    EXPECT_TRUE(Black(image, 20, 60));
    EXPECT_TRUE(Black(image, 110, 100));
    EXPECT_FALSE(Black(image, 110, 60));
}

TEST_F(DrawingTest, OutlineGroupDrawsTheSamePathWhateverTheLayout) {
    // The title below the frame: the path is still the six points.
    DialogPtr d = MakeDialog({Item(tb::kUserItem, {0, 0, 1, 1}), Item(tb::kUserItem, {50, 60, 70, 80}),
                              Item(tb::kStaticTextItem, {120, 10, 130, 40})});
    OutlineGroup(d, 2);
    std::vector<tb::DrawCommand> log = tb::DrawingLog();
    ASSERT_EQ(log.size(), 5u);
    // The title gives just its left and right, 10 and 40; the height, 50, is the frame's top.
    EXPECT_EQ(log.front().from, (tb::Point{40, 50}));
    EXPECT_EQ(log.back().to, (tb::Point{10, 50}));
}

TEST_F(DrawingTest, DrawsIntoTheCurrentPort) {
    DialogPtr d = MakeDialog({Item(tb::kButtonItem, {10, 10, 30, 70})});
    tb::SetPort(d);
    OutlineOK(d, 1);
    EXPECT_EQ(tb::DrawingLog().size(), 1u);
    tb::SetPort(nullptr);
    EXPECT_TRUE(tb::DrawingLog().empty()) << "the screen port saw nothing";
    DisposDialog(d);
    // Already disposed above, so TearDown must not do it again.
    dialog_ = nullptr;
}

TEST(GetParameters, AnswersOne) {
    EXPECT_EQ(GetParameters(), 1);
    EXPECT_EQ(GetParameters(), 1);
}

}  // namespace

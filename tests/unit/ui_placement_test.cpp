// Placing window templates on the main screen, and the short-file alert.
#include "pcx.h"
#include "ui_support.h"

#include <cstring>

namespace {

// Checks how a window template is placed on the main screen and how the short-file alert uses it.
// CenterDialog rewrites the rectangle at the start of the handle: half the spare width goes to the
// left, and a third of the height left under a 20-pixel band goes above the window. The alert
// tests go through a session whose hook records each dialog shown. The screen size is shared
// state, so a test sets the size it relies on.
Rect RectOf(Handle h) {
    Rect r;
    std::memcpy(&r, *h, sizeof r);
    return r;
}

struct Placement {
    const char* name;
    Rect stored;
    Rect placed;
};

class CenterDialogTest : public ::testing::TestWithParam<Placement> {};

// For a 200 by 300 window: top is (480 - 200 - 20) / 3 + 20 = 106 and left is (640 - 300) / 2 =
// 170.
TEST_P(CenterDialogTest, PlacesTheTemplateOnA640By480Screen) {
    tb::SetMainScreen(640, 480);
    Handle h = tb::NewHandle(16);  // a template: its rectangle, then the rest
    ASSERT_NE(h, nullptr);
    // The filler makes a write past the 8-byte rectangle visible in bytes 8 to 15.
    std::memset(*h, 0x5A, 16);
    std::memcpy(*h, &GetParam().stored, sizeof(Rect));
    CenterDialog(h);
    const Rect want = GetParam().placed;
    Rect got = RectOf(h);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.bottom, want.bottom);
    EXPECT_EQ(got.right, want.right);
    for (int i = 8; i < 16; i++) EXPECT_EQ((uint8_t)(*h)[i], 0x5A) << "only the rectangle changes";

    CenterDialog(h);  // placing again gives the same place
    got = RectOf(h);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.bottom, want.bottom);
    EXPECT_EQ(got.right, want.right);
    tb::DisposeHandle(h);
}

// Only the stored size matters, not the corner: -50 to 150 is still 200 high. Division truncates
// toward zero, so the tall window gets (480 - 500 - 20) / 3 = -13, then + 20 = 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, CenterDialogTest,
    ::testing::Values(Placement{"Window300x200", {0, 0, 200, 300}, {106, 170, 306, 470}},
                      Placement{"OddWidth", {0, 0, 200, 301}, {106, 169, 306, 470}},  // 339 / 2 truncated
                      Placement{"TallerThanScreen", {0, 0, 500, 300}, {7, 170, 507, 470}},
                      Placement{"WiderThanScreen", {0, 0, 200, 700}, {106, -30, 306, 670}},
                      Placement{"AlreadyPlaced", {106, 170, 306, 470}, {106, 170, 306, 470}},
                      Placement{"StoredElsewhere", {40, 40, 240, 340}, {106, 170, 306, 470}},
                      Placement{"NegativeCorner", {-50, -80, 150, 220}, {106, 170, 306, 470}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CenterDialog, FollowsTheScreenSize) {
    tb::SetMainScreen(1024, 768);
    Handle h = tb::NewHandle(8);
    ASSERT_NE(h, nullptr);
    const Rect stored{0, 0, 200, 300};
    std::memcpy(*h, &stored, sizeof stored);
    CenterDialog(h);
    Rect got = RectOf(h);
    EXPECT_EQ(got.left, 362);  // (1024 - 300) / 2
    EXPECT_EQ(got.top, 202);   // (768 - 200 - 20) / 3 + 20
    // Puts back the size the other tests use.
    tb::SetMainScreen(640, 480);
    tb::DisposeHandle(h);
}

TEST(CenterDialog, LeavesAMissingTemplateAlone) {
    CenterDialog(nullptr);  // must not crash
    SUCCEED();
}

using ShortFileAlert = pcxtest::DialogTest;

TEST_F(ShortFileAlert, ShowsCentredWithItsTextAndIsRememberedBySession) {
    hostkit::Session::Scope scope(session_);
    ShowAlert(kShortFileAlertID);
    ShowAlert(kShortFileAlertID);
    // Stops here on a wrong count, because both entries are indexed below.
    ASSERT_EQ(shown_.size(), 2u);
    const tb::DialogView& view = shown_[0];
    EXPECT_TRUE(view.isAlert);
    EXPECT_EQ(view.id, 1000);
    ASSERT_FALSE(view.items.empty());
    EXPECT_EQ(view.items[0].type, tb::kButtonItem);
    EXPECT_EQ(view.items[0].text, "OK");
    std::string text = pcxtest::AllText(view);
    EXPECT_NE(text.find("ends"), std::string::npos) << text;
    EXPECT_NE(text.find("filled in"), std::string::npos) << text;
    // Centred across the screen, and below the top band.
    EXPECT_EQ(view.bounds.left, 640 - view.bounds.right);
    EXPECT_GT(view.bounds.top, 20);
    // Shown a second time, it comes up in the same place.
    EXPECT_EQ(shown_[1].bounds.top, view.bounds.top);
    EXPECT_EQ(shown_[1].bounds.left, view.bounds.left);
    EXPECT_EQ(shown_[1].bounds.bottom, view.bounds.bottom);
    EXPECT_EQ(shown_[1].bounds.right, view.bounds.right);
    EXPECT_EQ(session_.alertsShown(), (std::vector<int16_t>{1000, 1000}));
}

TEST_F(ShortFileAlert, ShowsNothingWhenItCannotBeLoaded) {
    hostkit::Session::Scope scope(session_);
    // Taken before the first attempt, so a handle left behind by one of the three failures below
    // shows up in the final count.
    const int handles = tb::LiveHandleCount();
    ShowAlert(1001);  // no such alert
    // Counting starts when the fault is set, so 1 means the next GetResource, whatever was called
    // before.
    tb::FailNthCall(tb::Routine::GetResource, 1, resNotFound);
    ShowAlert(kShortFileAlertID);
    tb::CloseResourceFiles();
    ShowAlert(kShortFileAlertID);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(tb::LiveHandleCount(), handles);
}

TEST_F(ShortFileAlert, ACautionAlertThatFailsLeavesTheTemplatePurgeable) {
    hostkit::Session::Scope scope(session_);
    tb::FailNthCall(tb::Routine::CautionAlert, 1, resNotFound);
    ShowAlert(kShortFileAlertID);
    EXPECT_TRUE(shown_.empty());
    // The loaded copy is kept, so this returns the same handle ShowAlert worked on, with the lock
    // and purge state it left.
    Handle alert = GetResource(kAlertResType, kShortFileAlertID);
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(tb::IsPurgeable(alert));
    EXPECT_FALSE(tb::IsLocked(alert));
}

}  // namespace

// The about box through the entry point, with a scripted user.
#include "module_library.h"
#include "pcx.h"
#include "sequences.h"
#include "ui_support.h"

#include <thread>

namespace {

// The parameter is the number of the item that the scripted user activates.
class AboutBox : public pcxtest::DialogTest, public ::testing::WithParamInterface<int16_t> {};

TEST_P(AboutBox, ShowsOnceAndClosesAtTheFirstActivatedItem) {
    answer_ = GetParam();
    ASSERT_EQ(session_.Call(kSelectorAbout), 0);  // creates the state record, loads the template
    ASSERT_EQ(shown_.size(), 1u);
    // Counted after the first call, because that call makes allocations that stay. From then on a
    // call must leave the number of handles unchanged.
    const int handles = tb::LiveHandleCount();
    EXPECT_EQ(session_.Call(kSelectorAbout), 0);
    EXPECT_EQ(shown_.size(), 2u);
    EXPECT_EQ(tb::LiveHandleCount(), handles) << "the dialog and its items are disposed";
    EXPECT_TRUE(session_.alertsShown().empty());

    const tb::DialogView& view = shown_.back();
    EXPECT_EQ(view.id, kAboutDialogID);
    EXPECT_FALSE(view.isAlert);
    ASSERT_FALSE(view.items.empty());
    EXPECT_EQ(view.items[0].type, tb::kButtonItem);
    EXPECT_EQ(view.items[0].text, "OK");
    std::string text = pcxtest::AllText(view);
    for (const char* words : {"PCX file format module", "1.0.0", "4-bit", "24-bit", "greyscale", "16-colour"})
        EXPECT_NE(text.find(words), std::string::npos) << words << " in\n" << text;
    // Equal margins on a screen 640 wide: a box from 120 to 520 has 120 on the left and 640 - 520
    // = 120 on the right.
    EXPECT_EQ(view.bounds.left, 640 - view.bounds.right) << "centred across the screen";

    Handle about = GetResource(kDialogResType, kAboutDialogID);
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(tb::IsPurgeable(about)) << "purgeable again after use";
}

// Item 1 is the OK button. The other two numbers show that the box closes in the same way
// whichever item is reported.
INSTANTIATE_TEST_SUITE_P(Items, AboutBox, ::testing::Values(1, 2, 6));

// One way for the box to fail. The name becomes part of the test's name, and arrange is a plain
// function pointer, so the lambdas given for it cannot capture anything.
struct Missing {
    const char* name;
    void (*arrange)();
};

class AboutBoxMissing : public pcxtest::DialogTest, public ::testing::WithParamInterface<Missing> {};

TEST_P(AboutBoxMissing, ShowsNothingAndSaysWhy) {
    ASSERT_EQ(session_.Call(17), kErrBadParams);  // refused, but the state record now exists
    const int handles = tb::LiveHandleCount();
    // Arranged only now, so that the failure strikes the about call and not the creation of the
    // state record.
    GetParam().arrange();
    // Every cause gives the same code, including those injected as memFullErr: the module does not
    // pass on the code of the call that failed.
    EXPECT_EQ(session_.Call(kSelectorAbout), resNotFound);
    EXPECT_TRUE(shown_.empty());
    EXPECT_LE(tb::LiveHandleCount(), handles + 1) << "at most the loaded template stays";
    // The next call finds everything in place again.
    tb::ResetFaults();
    // Needed for the case that closed the resource files; clearing the faults is what undoes the
    // other three.
    pcxtest::ReopenModuleResources();
    EXPECT_EQ(session_.Call(kSelectorAbout), 0);
    EXPECT_EQ(shown_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, AboutBoxMissing,
    ::testing::Values(Missing{"NoResourceFile", [] { tb::CloseResourceFiles(); }},
                      Missing{"GetResourceFails", [] { tb::FailNthCall(tb::Routine::GetResource, 1, resNotFound); }},
                      Missing{"GetNewDialogFails", [] { tb::FailNthCall(tb::Routine::GetNewDialog, 1, memFullErr); }},
                      Missing{"NoMemoryForItems", [] { tb::FailNthCall(tb::Routine::NewHandle, 2, memFullErr); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Documents on different threads each get their own loaded template, so
// placing it on one thread does not race with building a window on another.
using AboutBoxThreads = pcxtest::DialogTest;

TEST_F(AboutBoxThreads, ShowsOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 4;
    // Both vectors get their full size before any thread starts, and each thread touches only its
    // own element, so no lock is needed and no element moves.
    std::vector<std::vector<tb::DialogView>> shown(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the joins below.
        threads.emplace_back([&, t] {
            hostkit::Session session(main_entry);
            hostkit::HostHooks hooks;
            hooks.dialog = [&, t](const tb::DialogView& view) -> int16_t {
                shown[t].push_back(view);
                return 1;
            };
            session.SetHooks(hooks);
            // The comparison adds 1 for each call that returned an error, so a single total covers
            // all twenty.
            for (int i = 0; i < 20; i++) failures[t] += session.Call(kSelectorAbout) != 0;
        });
    }
    // Joining comes before the checks, so that everything the threads wrote is complete and
    // visible here.
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        ASSERT_EQ(shown[t].size(), 20u) << "thread " << t;
        EXPECT_EQ(shown[t].back().bounds.left, 640 - shown[t].back().bounds.right);
    }
    EXPECT_TRUE(shown_.empty()) << "nothing reached this thread's session";
}

// Goes through the module file loaded at run time, where the tests above call the linked
// main_entry directly.
TEST(AboutBoxModule, TheShippedModuleShowsItThroughTheHostkit) {
    std::string error;
    auto module = hostkit::ModuleLibrary::Load(PCX_MODULE_PATH, &error);
    ASSERT_TRUE(module) << error;
    // The session calls into the loaded module. As module is declared first, it is destroyed after
    // the session.
    hostkit::Session session(module->entry());
    std::vector<tb::DialogView> shown;
    hostkit::HostHooks hooks;
    hooks.dialog = [&](const tb::DialogView& view) -> int16_t {
        shown.push_back(view);
        // Answers with item 1, the OK button, which closes the box.
        return 1;
    };
    session.SetHooks(hooks);
    hostkit::Status status = hostkit::ShowAbout(session);
    EXPECT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, kAboutDialogID);
}

}  // namespace

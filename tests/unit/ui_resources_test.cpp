// The resource compiler and the Resource Manager: source text to compiled
// file to the bytes and dialogs the module gets.
#include "pcx.h"
#include "rescompile.h"
#include "resource_format.h"
#include "ui_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Takes resource source text through the compiler into a file, opens that file and checks the
// handles and dialogs that come back. The fixture closes the open resource files first, so that a
// lookup can find just what the test itself opened, and reopens the module's file at the end.
// Other tests feed in hand-made templates, damaged files and faulty source, and check that these
// are refused, with a message where there is one. The text here is a raw string, so the compiler
// under test sees the backslashes itself.
const char* const kSource = R"(
# a test dialog
dialog 200 {
    rect 10 20 110 320
    proc 1  visible 1  goaway 0
    items 201
    title "Test"
}
items 201 {
    button "Go" rect 70 220 90 290
    disabled text "first line\n" "second \"quoted\"" rect 5 -6 40 290
    user rect 66 216 94 294
}
alert 300 { rect 0 0 80 200  items 201  stages 0x7777 }
)";

class ResourceFiles : public ::testing::Test {
protected:
    void SetUp() override {
        tb::ResetFaults();
        tb::CloseResourceFiles();
    }
    // Reopening closes the test's own files first; they are deleted after that.
    void TearDown() override {
        pcxtest::ReopenModuleResources();
        tb::ResetFaults();
        for (const auto& p : files_) std::filesystem::remove(p);
    }
    // The process number keeps test processes running side by side apart, and the count of files
    // so far keeps one test's files apart: the first ends in _0, the next in _1. The stream is a
    // temporary, so it is closed, and the bytes written out, before the path is returned.
    std::string WriteFile(const std::vector<uint8_t>& bytes) {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("ui_resources_" + std::to_string(getpid()) + "_" + std::to_string(files_.size()) + ".rsrc"))
                               .string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        files_.push_back(path);
        return path;
    }
    // A failed ASSERT leaves this helper but not the test that called it.
    void OpenCompiled(const char* source) {
        std::vector<rescompile::Resource> resources;
        std::string error;
        ASSERT_TRUE(rescompile::Compile(source, &resources, &error)) << error;
        ASSERT_TRUE(tb::OpenResourceFile(WriteFile(rescompile::BuildFile(resources)), &error)) << error;
    }
    std::vector<std::string> files_;
};

// Reads a 16-bit value in the machine's own byte order. The offset is in bytes and is not checked,
// so the block must hold at least offset + 2 bytes. For a template, offsets 0, 2, 4 and 6 are top,
// left, bottom and right.
int16_t At(Handle h, size_t offset) {
    int16_t v;
    std::memcpy(&v, *h + offset, sizeof v);
    return v;
}

TEST_F(ResourceFiles, CompiledTemplatesComeBackThroughGetResourceAndGetNewDialog) {
    OpenCompiled(kSource);
    Handle dlog = GetResource(kDialogResType, 200);
    ASSERT_NE(dlog, nullptr);
    // The rectangle first, as the module reads it in place.
    EXPECT_EQ(At(dlog, 0), 10);
    EXPECT_EQ(At(dlog, 2), 20);
    EXPECT_EQ(At(dlog, 4), 110);
    EXPECT_EQ(At(dlog, 6), 320);
    // The title's 4 characters end the block, with no terminator after them.
    ASSERT_EQ(tb::GetHandleSize(dlog), (int32_t)(tb::rsrc::kDialogFixedSize + 4));
    EXPECT_EQ(std::string(*dlog + tb::rsrc::kDialogFixedSize, 4), "Test");

    Handle alrt = GetResource(kAlertResType, 300);
    ASSERT_NE(alrt, nullptr);
    EXPECT_EQ(At(alrt, 4), 80);
    EXPECT_EQ(At(alrt, 6), 200);

    DialogPtr d = GetNewDialog(200, nullptr, kInFrontOfAllWindows);
    ASSERT_NE(d, nullptr);
    struct Want {
        int16_t type;
        Rect box;
        std::string text;
    };
    // Adjacent quoted strings are joined with nothing between them; the line break comes from the
    // \n in the first. The word "disabled" adds a flag to the item's type.
    const Want want[] = {{tb::kButtonItem, {70, 220, 90, 290}, "Go"},
                         {tb::kStaticTextItem | tb::kItemDisabled, {5, -6, 40, 290}, "first line\nsecond \"quoted\""},
                         {tb::kUserItem, {66, 216, 94, 294}, ""}};
    for (int16_t i = 0; i < 3; i++) {
        int16_t type;
        Handle h;
        Rect box;
        // Item numbers start at 1, the array at 0.
        GetDItem(d, (int16_t)(i + 1), &type, &h, &box);
        EXPECT_EQ(type, want[i].type) << "item " << i + 1;
        EXPECT_EQ(box.top, want[i].box.top);
        EXPECT_EQ(box.left, want[i].box.left);
        EXPECT_EQ(box.bottom, want[i].box.bottom);
        EXPECT_EQ(box.right, want[i].box.right);
        if (want[i].text.empty()) {
            // A user item carries no text, so it has no handle.
            EXPECT_EQ(h, nullptr);
        } else {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(std::string(*h, (size_t)tb::GetHandleSize(h)), want[i].text);
        }
    }
    // Preset to values the call must overwrite, so an untouched output would fail the checks.
    int16_t type = -1;
    Handle h = nullptr;
    Rect box{1, 1, 1, 1};
    GetDItem(d, 4, &type, &h, &box);  // beyond the list: nothing
    EXPECT_EQ(type, 0);
    EXPECT_EQ(box.bottom, 0);
    DisposDialog(d);
}

TEST_F(ResourceFiles, TheLoadedCopyIsKeptPerThread) {
    OpenCompiled(kSource);
    Handle first = GetResource(kDialogResType, 200);
    ASSERT_NE(first, nullptr);
    const int16_t moved = 77;
    // Replaces the first two bytes, the top, so 10 becomes 77 in memory while the file keeps 10.
    std::memcpy(*first, &moved, sizeof moved);
    EXPECT_EQ(GetResource(kDialogResType, 200), first);
    EXPECT_EQ(At(first, 0), 77) << "the change stays in the loaded copy";

    // A window built afterwards takes the changed rectangle.
    DialogPtr d = GetNewDialog(200, nullptr, kInFrontOfAllWindows);
    ASSERT_NE(d, nullptr);
    int16_t top = 0;
    // Joined at once, so the captured locals outlive the thread and top is written before it is
    // read. The start value 0 differs from both 10 and 77, so a failed lookup cannot pass.
    std::thread([&] {
        Handle other = GetResource(kDialogResType, 200);
        EXPECT_NE(other, first);
        if (other) top = At(other, 0);
    }).join();
    EXPECT_EQ(top, 10) << "another thread gets its own copy from the file";
    DisposDialog(d);
}

TEST_F(ResourceFiles, MissingResourcesAreNullAndCounted) {
    OpenCompiled(kSource);
    const int before = tb::CallCount(tb::Routine::GetResource);
    // Type and number must both match: 201 exists as an item list and 200 as a dialog, but not as
    // the types asked for here.
    EXPECT_EQ(GetResource(kDialogResType, 201), nullptr);
    EXPECT_EQ(GetResource(kAlertResType, 200), nullptr);
    // Failed lookups count as calls too.
    EXPECT_EQ(tb::CallCount(tb::Routine::GetResource), before + 2);
    EXPECT_EQ(GetNewDialog(201, nullptr, kInFrontOfAllWindows), nullptr);
    EXPECT_EQ(CautionAlert(1, nullptr), -1);
    tb::FailNthCall(tb::Routine::GetResource, 1, resNotFound);
    EXPECT_EQ(GetResource(kDialogResType, 200), nullptr);
    // The fault is used up by the one call it was set for.
    EXPECT_NE(GetResource(kDialogResType, 200), nullptr);
}

TEST_F(ResourceFiles, ClosingTheFilesDropsTheLoadedCopies) {
    OpenCompiled(kSource);
    const int before = tb::LiveHandleCount();
    ASSERT_NE(GetResource(kDialogResType, 200), nullptr);
    // Loading adds one live handle, and closing the files frees it, so a handle from GetResource
    // must not be used after that.
    EXPECT_EQ(tb::LiveHandleCount(), before + 1);
    tb::CloseResourceFiles();
    EXPECT_EQ(tb::LiveHandleCount(), before);
    EXPECT_EQ(GetResource(kDialogResType, 200), nullptr);
}

// A list that names more items than it holds, or a template cut short, is
// refused rather than read past its end.
TEST_F(ResourceFiles, MalformedTemplatesGiveNoWindow) {
    // Lays out 16-bit words in machine order, the way the templates are read back.
    auto bytes = [](std::initializer_list<int16_t> words) {
        std::vector<uint8_t> out(words.size() * 2);
        std::memcpy(out.data(), std::data(words), out.size());
        return out;
    };
    // Dialog 2 is itself complete; it fails through list 11, which announces three items and stops
    // after the first one's text length of 2. Alert 3 ends before the right edge of its rectangle.
    std::vector<rescompile::Resource> resources = {
        {tb::rsrc::kDialogType, 1, bytes({0, 0, 100, 100, 0, 1, 0, 11})},  // no title length
        {tb::rsrc::kDialogType, 2, bytes({0, 0, 100, 100, 0, 1, 0, 11, 0})},
        {tb::rsrc::kItemListType, 11, bytes({3, tb::kButtonItem, 0, 0, 20, 20, 2})},  // text cut off
        {tb::rsrc::kAlertType, 3, bytes({0, 0, 100})},
        {tb::rsrc::kAlertType, 4, bytes({0, 0, 100, 100, 12, 0})},  // list 12 missing
    };
    std::string error;
    // BuildFile packs these without the compiler's checks and the file opens, so the refusal has
    // to come when a template is used.
    ASSERT_TRUE(tb::OpenResourceFile(WriteFile(rescompile::BuildFile(resources)), &error)) << error;
    EXPECT_EQ(GetNewDialog(1, nullptr, kInFrontOfAllWindows), nullptr);
    EXPECT_EQ(GetNewDialog(2, nullptr, kInFrontOfAllWindows), nullptr);
    EXPECT_EQ(CautionAlert(3, nullptr), -1);
    EXPECT_EQ(CautionAlert(4, nullptr), -1);
}

TEST_F(ResourceFiles, DamagedFilesAreRefusedWithAMessage) {
    std::vector<rescompile::Resource> resources;
    std::string error;
    ASSERT_TRUE(rescompile::Compile(kSource, &resources, &error)) << error;
    const std::vector<uint8_t> good = rescompile::BuildFile(resources);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* words;
    };
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'X';
    // Long enough to pass the magic check, too short for the directory.
    std::vector<uint8_t> cutDirectory(good.begin(), good.begin() + 20);
    // One byte less leaves the directory whole but makes the last data run past the end of the
    // file.
    std::vector<uint8_t> cutData(good.begin(), good.end() - 1);
    std::vector<uint8_t> otherOrder = good;
    // Exchanging these two bytes must look like a file written in the other byte order.
    std::swap(otherOrder[8], otherOrder[9]);
    const Case cases[] = {{"empty", {}, "not a compiled resource file"},
                          {"bad magic", badMagic, "not a compiled resource file"},
                          {"cut directory", cutDirectory, "directory"},
                          {"cut data", cutData, "beyond the end"},
                          {"byte order", otherOrder, "byte order"}};
    for (const Case& c : cases) {
        std::string message;
        EXPECT_FALSE(tb::OpenResourceFile(WriteFile(c.bytes), &message)) << c.name;
        EXPECT_NE(message.find(c.words), std::string::npos) << c.name << ": " << message;
    }
    std::string message;
    EXPECT_FALSE(tb::OpenResourceFile("/nonexistent/x.rsrc", &message));
    EXPECT_NE(message.find("cannot open"), std::string::npos) << message;
}

TEST(ResourceCompiler, ReportsTheLineOfEachMistake) {
    struct Case {
        const char* source;
        const char* where;
        const char* words;
    };
    const Case cases[] = {
        {"menu 1 { }", "line 1:", "unknown resource kind"},
        {"items 1 { }\n\ndialog 2 { items 1 }", "line 3:", "no rect"},
        {"dialog 2 {\n rect 0 0 1 1\n}", "line 1:", "no item list"},
        {"dialog 2 {\n rect 0 0 1 1\n items 9\n}", "line 1:", "item list 9 is not defined"},
        {"items 1 { }\nitems 1 { }", "line 2:", "defined twice"},
        {"items 1 {\n button \"OK\" rect 0 0 40000 1\n}", "line 2:", "not a 16-bit number"},
        {"items 1 {\n text \"open\n\" rect 0 0 1 1 }", "line 2:", "not closed"},
        {"items 1 {\n button \"a\\q\" rect 0 0 1 1 }", "line 2:", "unknown escape"},
        {"items 1 {\n button rect 0 0 1 1 }", "line 2:", "text in quotes"},
        {"items 1 {\n slider \"x\" rect 0 0 1 1 }", "line 2:", "unknown item kind"},
        {"alert 1 {\n rect 0 0 1 1\n title \"x\"\n items 1 }\nitems 1 { }", "line 3:", "unknown field"},
        {"items 1 {\n user rect 0 0 1\n}", "line 3:", "rectangle's right"},
        {"items 1 { user rect 0 0 1 1 ", "line 1:", "expected an item"},
        {"items 1 { user rect 0 0 1 1 } @", "line 1:", "unexpected character"},
    };
    for (const Case& c : cases) {
        std::vector<rescompile::Resource> out;
        std::string error;
        EXPECT_FALSE(rescompile::Compile(c.source, &out, &error)) << c.source;
        // Searching backwards from position 0 can match only at the very start, so the message
        // must begin with the line number.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.source << "\n" << error;
        EXPECT_NE(error.find(c.words), std::string::npos) << c.source << "\n" << error;
    }
}

TEST(ResourceCompiler, TheModulesFileHoldsItsTwoWindows) {
    pcxtest::OpenModuleResources();
    for (ResType type : {kDialogResType, kAlertResType}) {
        // Clears faults left by an earlier test, which could make this lookup fail.
        tb::ResetFaults();
        Handle h = GetResource(type, type == kDialogResType ? kAboutDialogID : kShortFileAlertID);
        ASSERT_NE(h, nullptr);
        EXPECT_LT(At(h, 0), At(h, 4)) << "top above bottom";
        EXPECT_LT(At(h, 2), At(h, 6)) << "left of right";
    }
}

}  // namespace

// `pcx about`, run as people run it.
#include "imageio.h"
#include "pcx.h"
#include "ui_support.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// The shell runs the command with its input from /dev/null and its error output joined to the
// normal output, so callers can search one string for both. If popen fails, status is left alone,
// which is why callers start it at -1. The args reach the shell unquoted.
std::string RunAbout(const std::string& args, int* status) {
    std::string command = std::string(PCX_COMMAND_PATH) + " about " + args + " </dev/null 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // pclose waits for the command and returns a wait status, not an exit code. The exit code can
    // be taken from it only if the command ended normally; otherwise -1 is stored.
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST(AboutCommand, PrintsTheTextsWhenNotInATerminal) {
    int status = -1;
    std::string out = RunAbout("", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("PCX file format module"), std::string::npos) << out;
    EXPECT_NE(out.find("Version 1.0.0"), std::string::npos) << out;
    EXPECT_NE(out.find("Saves PCX files"), std::string::npos) << out;
}

// The exit codes tell the two failures apart: 1 when the module cannot be loaded, 2 for an option
// the command does not know.
TEST(AboutCommand, ReportsAModuleThatCannotBeLoaded) {
    int status = -1;
    std::string out = RunAbout("--module /nonexistent/pcx_format.so", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("cannot load"), std::string::npos) << out;
    out = RunAbout("--frobnicate", &status);
    EXPECT_EQ(status, 2);
}

TEST(AboutCommand, DrawsTheBoxWithTheDefaultButtonRingedIntoAPng) {
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ui_about_" + std::to_string(getpid()) + ".png")).string();
    int status = -1;
    std::string out = RunAbout("--png " + path, &status);
    ASSERT_EQ(status, 0) << out;

    hostkit::Status opened;
    imageio::Warnings warnings;
    auto png = imageio::OpenReader(imageio::Format::Png, path, &opened, &warnings);
    ASSERT_TRUE(png) << opened.message;
    const hostkit::ImageInfo& info = png->Info();
    ASSERT_EQ(info.mode, hostkit::ImageMode::RGB);
    // Three bytes per pixel with no padding between rows, matching the stride passed to ReadRows.
    std::vector<uint8_t> pixels((size_t)info.width * 3 * (size_t)info.height);
    ASSERT_TRUE(png->ReadRows(pixels.data(), (size_t)info.width * 3, info.height).ok());
    std::filesystem::remove(path);
    // Only the first of the three bytes is looked at, which is enough to tell black from white.
    // Pixel (x, y) starts at (y * width + x) * 3.
    auto black = [&](int x, int y) { return pixels[((size_t)y * (size_t)info.width + (size_t)x) * 3] == 0; };

    // The picture is the window: as large as the template's rectangle, with
    // the OK button (item 1) ringed three pixels thick, four pixels out.
    pcxtest::OpenModuleResources();
    DialogPtr d = GetNewDialog(kAboutDialogID, nullptr, kInFrontOfAllWindows);
    ASSERT_NE(d, nullptr);
    int16_t type;
    Handle h;
    Rect ok;
    // Items are numbered from 1. The rectangle is copied into ok, so it can still be used after
    // the dialog is disposed.
    GetDItem(d, 1, &type, &h, &ok);
    Handle dlog = GetResource(kDialogResType, kAboutDialogID);
    ASSERT_NE(dlog, nullptr);
    Rect window;
    // The template begins with the window's rectangle, so copying the first bytes of the resource
    // is enough.
    std::memcpy(&window, *dlog, sizeof window);
    DisposDialog(d);
    EXPECT_EQ(info.width, window.right - window.left);
    EXPECT_EQ(info.height, window.bottom - window.top);
    // Measured above the middle of the button. If its top were 100, rows 96 and 98 would be ring,
    // 99 the gap, 100 the button's frame and 95 already outside the ring.
    const int mid = (ok.left + ok.right) / 2;
    EXPECT_TRUE(black(mid, ok.top - 4));
    EXPECT_TRUE(black(mid, ok.top - 2));
    EXPECT_FALSE(black(mid, ok.top - 1));
    EXPECT_TRUE(black(mid, ok.top)) << "the button's own frame";
    EXPECT_FALSE(black(mid, ok.top - 5));
    EXPECT_TRUE(black(0, info.height / 2)) << "the window's frame";
    // The margin of ten pixels keeps the window's frame out of the count.
    int inked = 0;  // some text was drawn in the upper half
    for (int y = 10; y < info.height / 2; y++)
        for (int x = 10; x < info.width - 10; x++) inked += black(x, y);
    EXPECT_GT(inked, 200);
}

}  // namespace

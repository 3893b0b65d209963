// Saves the pcx command cannot complete because of where they go: a
// destination that is a folder, and a folder that cannot take files. The
// command must fail with status 1 and words that say what happened, and
// leave nothing behind: no temporary file, and the folder as it was.
#include "command_runner.h"

#include <unistd.h>

#include <algorithm>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

void WriteSmallPpm(const fs::path& p) {
    Rgb image;
    image.width = 3;
    image.height = 2;
    image.px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 200, 201, 202, 50, 60, 70};
    WriteFile(p, PpmBytes(image));
}

TEST(CliPressure, DestinationThatIsAFolderFailsAndLeavesItAlone) {
    TempDir dir;
    WriteSmallPpm(dir / "in.ppm");
    fs::create_directory(dir / "out.pcx");
    WriteFile(dir / "out.pcx" / "keep.txt", "kept");
    RunResult r = Pcx({"convert", (dir / "in.ppm").string(), (dir / "out.pcx").string(), "-q"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot write " + (dir / "out.pcx").string()), std::string::npos) << "names the output: " << r.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.ppm", "out.pcx"})) << "no temporary file left";
    EXPECT_TRUE(fs::is_directory(dir / "out.pcx"));
    EXPECT_EQ(ReadFile(dir / "out.pcx" / "keep.txt"), "kept");
}

TEST(CliPressure, FolderThatTakesNoFilesFailsInWords) {
    TempDir dir;
    WriteSmallPpm(dir / "in.ppm");
    // The process file system refuses new files even to the superuser.
    fs::path target = "/proc/pcx-robust-test.pcx";
    RunResult r = Pcx({"convert", (dir / "in.ppm").string(), target.string(), "-q"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find("code "), std::string::npos) << "words, not only a number: " << r.err;
    EXPECT_NE(r.err.find(target.string()), std::string::npos) << "names the output: " << r.err;
    EXPECT_FALSE(fs::exists(target));
}

TEST(CliPressure, ReadOnlyFolderFailsAndStaysEmpty) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
    TempDir dir;
    WriteSmallPpm(dir / "in.ppm");
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    RunResult r = Pcx({"convert", (dir / "in.ppm").string(), (dir / "ro" / "out.pcx").string(), "-q"});
    fs::permissions(dir / "ro", fs::perms::owner_all);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("ermission"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// A file-size limit (ulimit -f, as quotas and some sandboxes set it) stops
// writes with EFBIG once the file reaches it. The command must say that it
// cannot write, and leave neither a partial file nor the destination's old
// contents damaged, for PCX and for the other formats it writes.
TEST(CliPressure, FileSizeLimitFailsInWordsAndLeavesNothing) {
    TempDir dir;
    Rgb image = MakeImage(Kind::Rgb, 300, 200);
    WriteFile(dir / "in.ppm", PpmBytes(image));
    for (const char* out : {"out.pcx", "out.png", "out.ppm"}) {
        WriteFile(dir / out, "old contents");
        // Two blocks of 512 bytes: less than any of the outputs.
        RunResult r = RunProgram({"sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\"", PCX_COMMAND_PATH, "convert",
                                  (dir / "in.ppm").string(), (dir / out).string(), "-q"});
        EXPECT_EQ(r.exitCode, 1) << out << ": " << r.err;
        EXPECT_TRUE(r.err.find("disk") != std::string::npos || r.err.find("cannot write") != std::string::npos)
            << out << ": " << r.err;
        EXPECT_TRUE(ReadFile(dir / out) == "old contents") << out << ": the destination is untouched";
        std::vector<std::string> expected = {"in.ppm", out};
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> left = dir.Entries();
        EXPECT_EQ(left, expected) << out << ": no temporary file left";
        fs::remove(dir / out);
    }
}

}  // namespace

// Batches: folder trees with -r, inputs named twice, the summary line's
// words, and the default number of jobs.
#include "command_runner.h"

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

// Paths are relative to root and folders themselves are left out. The iterator throws when root
// does not exist, which fails the calling test.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path().lexically_relative(root).string());
    // Directory order is unspecified, so sorting is what lets callers compare with a fixed list.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CliBatchTree, RecursiveKeepsTheFoldersAndSkipsOtherFiles) {
    TempDir dir;
    Rgb image = MakeImage(Kind::Rgb, 6, 4);
    fs::create_directories(dir / "art" / "a" / "b");
    WriteFile(dir / "art" / "top.ppm", PpmBytes(image));
    WriteFile(dir / "art" / "a" / "mid.ppm", PpmBytes(image));
    WriteFile(dir / "art" / "a" / "b" / "deep.ppm", PpmBytes(image));
    // Must be passed over silently: counted as an input it would turn the summary's "3 of 3" into
    // "of 4" or add a failure.
    WriteFile(dir / "art" / "a" / "notes.txt", "not an image");
    RunResult r = Pcx({"convert", "-r", (dir / "art").string(), "-o", (dir / "out").string(), "--to", "pcx"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FilesBelow(dir / "out"), (std::vector<std::string>{"a/b/deep.pcx", "a/mid.pcx", "top.pcx"}));
    EXPECT_NE(r.err.find("3 of 3 files converted"), std::string::npos) << r.err;
    // Without -r a folder is a failure that says what to do.
    r = Pcx({"convert", (dir / "art").string(), "-o", (dir / "out2").string(), "--to", "pcx"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is a folder (-r converts the files in it)"), std::string::npos) << r.err;
}

TEST(CliBatchTree, AFileNamedTwiceIsConvertedOnce) {
    TempDir dir;
    WriteFile(dir / "one.ppm", PpmBytes(MakeImage(Kind::Rgb, 6, 4)));
    // A hard link has a path of its own, so comparing path strings, even normalised ones, would
    // not find this duplicate; the files' identity must be compared.
    fs::create_hard_link(dir / "one.ppm", dir / "link.ppm");
    std::string one = (dir / "one.ppm").string();
    // Four arguments reach one file: its path, the same again, a spelling with "." in it, and the
    // link. The first is converted and the other three each get a note.
    RunResult r = Pcx({"convert", one, one, (dir / "." / "one.ppm").string(), (dir / "link.ppm").string(), "-o",
                       (dir / "out").string(), "--to", "png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FilesBelow(dir / "out"), std::vector<std::string>{"one.png"});
    size_t notes = 0;
    // Counts the notes by searching again from one past each match.
    for (size_t at = r.err.find("named more than once; converted once"); at != std::string::npos;
         at = r.err.find("named more than once; converted once", at + 1))
        notes++;
    EXPECT_EQ(notes, 3u) << r.err;
    // Duplicates leave the total as well, so it is 1 of 1 and not 1 of 4.
    EXPECT_NE(r.err.find("pcx: 1 of 1 file converted\n"), std::string::npos) << r.err;
}

TEST(CliBatchTree, TheSummaryIsInCorrectEnglish) {
    TempDir dir;
    WriteFile(dir / "a.ppm", PpmBytes(MakeImage(Kind::Rgb, 3, 3)));
    WriteFile(dir / "b.ppm", PpmBytes(MakeImage(Kind::Gray, 3, 3)));
    // The header promises 3 x 3 pixels of 3 bytes, 27 in all, but only 3 follow, so the conversion
    // fails.
    WriteFile(dir / "bad.ppm", "P6\n3 3\n255\nabc");
    // The noun agrees with the total, not with the number converted: "0 of 1 file" but "1 of 2
    // files". The closing newline in each line proves that no failure count follows when nothing
    // failed.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"a.ppm"}, "pcx: 1 of 1 file converted\n"},
        {{"a.ppm", "b.ppm"}, "pcx: 2 of 2 files converted\n"},
        {{"bad.ppm"}, "pcx: 0 of 1 file converted, 1 failed\n"},
        {{"a.ppm", "bad.ppm"}, "pcx: 1 of 2 files converted, 1 failed\n"},
    };
    // The cases share the out folder, so a.png from the first is already there when later ones
    // convert a.ppm, and must still count as converted.
    for (const auto& [inputs, line] : cases) {
        std::vector<std::string> args = {"convert"};
        for (const std::string& in : inputs) args.push_back((dir / in).string());
        args.insert(args.end(), {"-o", (dir / "out").string(), "--to", "png"});
        RunResult r = Pcx(args);
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
}

// Checks only the wording of the help text; no conversion is run.
TEST(CliBatchTree, JobsDefaultToTheCoresAndSaySo) {
    RunResult r = Pcx({"convert", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("default: the number of cores"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--recursive"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--colors"), std::string::npos) << r.out;
}

}  // namespace

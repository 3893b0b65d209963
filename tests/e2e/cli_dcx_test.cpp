// DCX files (PCX pages in one file) through the command: the pages of files
// ImageMagick writes, one output a page or --page N alone; inputs of any
// format joined into a DCX file that Pillow reads page by page and netpbm
// page by page when each is cut out; pages in a batch; pages that are not
// there; and nothing left behind when a page or a join fails or is stopped.
#include "command_runner.h"

#include <nlohmann/json.hpp>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

const char kPython[] = "/usr/bin/python3";

// A source image and the file it is given to the command as.
struct Page {
    const char* file;  // its name, whose ending says the format
    Kind kind;
    int width, height, colors;
};

Rgb SourceOf(const Page& p) { return MakeImage(p.kind, p.width, p.height, p.colors); }

// Writes the page's source image under its name: PNM of its kind, or PNG
// or PCX made from that by the command.
void WriteSource(const TempDir& dir, const Page& p) {
    const std::string file = p.file;
    const std::string pnm = PnmBytesOfKind(SourceOf(p), p.kind);
    if (file.ends_with(".ppm") || file.ends_with(".pgm") || file.ends_with(".pbm")) {
        WriteFile(dir / file, pnm);
        return;
    }
    WriteFile(dir / "source.pnm", pnm);
    RunResult r = Pcx({"convert", (dir / "source.pnm").string(), (dir / file).string(), "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

Rgb Decoded(const fs::path& pnm) {
    Rgb image;
    EXPECT_TRUE(ParsePnm(ReadFile(pnm), &image)) << pnm;
    return image;
}

uint32_t LoadLE32(const std::string& b, size_t at) {
    auto u = [&](size_t i) { return (uint32_t)(uint8_t)b[at + i]; };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// The pages of a DCX file's bytes, cut out by its page table.
std::vector<std::string> PagesOf(const std::string& dcx) {
    std::vector<uint32_t> offsets;
    for (size_t at = 4; at + 4 <= dcx.size(); at += 4) {
        uint32_t offset = LoadLE32(dcx, at);
        if (offset == 0) break;
        offsets.push_back(offset);
    }
    std::vector<std::string> pages;
    for (size_t i = 0; i < offsets.size(); i++) {
        size_t end = i + 1 < offsets.size() ? offsets[i + 1] : dcx.size();
        pages.push_back(dcx.substr(offsets[i], end - offsets[i]));
    }
    return pages;
}

// ------------------------------------------------------------ reading

// ImageMagick writes a DCX file of the pages; each comes out as an output
// of its own, numbered from 1, and --page N gives the same pixels alone.
TEST(CliDcx, FilesImageMagickWritesReadPageByPageWithTheSourcePixels) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    const std::vector<std::vector<Page>> files = {
        {{"rgb.ppm", Kind::Rgb, 40, 30, 0}, {"grey.pgm", Kind::Gray, 17, 5, 0}, {"bits.pbm", Kind::Bitmap, 50, 9, 0},
         {"few.ppm", Kind::Indexed, 33, 17, 12}},
        {{"one.ppm", Kind::Rgb, 9, 3, 0}},
    };
    for (const std::vector<Page>& pages : files) {
        TempDir dir;
        std::vector<std::string> im = {"convert"};
        for (const Page& p : pages) {
            WriteSource(dir, p);
            im.push_back((dir / p.file).string());
        }
        im.push_back((dir / "im.dcx").string());
        ASSERT_EQ(RunProgram(im).exitCode, 0);

        RunResult r = Pcx({"convert", (dir / "im.dcx").string(), (dir / "out.ppm").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.ppm")) << "the pages go to numbered outputs";
        EXPECT_FALSE(fs::exists(dir / ("out-" + std::to_string(pages.size() + 1) + ".ppm")));
        for (size_t i = 0; i < pages.size(); i++) {
            SCOPED_TRACE(pages[i].file);
            const std::string n = std::to_string(i + 1);
            EXPECT_EQ(Difference(SourceOf(pages[i]), Decoded(dir / ("out-" + n + ".ppm"))), "");
            r = Pcx({"convert", (dir / "im.dcx").string(), "--page", n, (dir / "alone.ppm").string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(Difference(SourceOf(pages[i]), Decoded(dir / "alone.ppm")), "");
        }
    }
}

// two.dcx in dir, of an RGB page and a grey one, made by the command from
// the pages it returns.
std::vector<Page> TwoPageDcx(const TempDir& dir) {
    const std::vector<Page> pages = {{"p1.ppm", Kind::Rgb, 20, 7, 0}, {"p2.pgm", Kind::Gray, 6, 11, 0}};
    for (const Page& p : pages) WriteSource(dir, p);
    EXPECT_EQ(Pcx({"convert", (dir / "p1.ppm").string(), (dir / "p2.pgm").string(), "-o", (dir / "two.dcx").string()})
                  .exitCode,
              0);
    return pages;
}

// In a batch each page is an output of its own, named after the input and
// numbered; with --page N the one page is named after the input alone.
TEST(CliDcx, BatchTreatsEachPageAsAnOutput) {
    TempDir dir;
    const std::vector<Page> pages = TwoPageDcx(dir);
    ASSERT_FALSE(HasFailure()) << "two.dcx was not made";
    WriteSource(dir, {"single.pcx", Kind::Rgb, 5, 5, 0});
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::vector<std::string> inputs;
        std::vector<std::pair<std::string, Rgb>> outputs;
    } cases[] = {
        {"every page",
         {},
         {"two.dcx", "single.pcx"},
         {{"two-1.png", SourceOf(pages[0])}, {"two-2.png", SourceOf(pages[1])}, {"single.png", MakeImage(Kind::Rgb, 5, 5)}}},
        {"--page 2", {"--page", "2"}, {"two.dcx"}, {{"two.png", SourceOf(pages[1])}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir / "out";
        fs::remove_all(out);
        std::vector<std::string> args = {"convert", "-o", out.string(), "--to", "png", "-q"};
        for (const std::string& in : c.inputs) args.push_back((dir / in).string());
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = Pcx(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> names;
        for (const auto& [name, image] : c.outputs) {
            names.push_back(name);
            ASSERT_EQ(Pcx({"convert", (out / name).string(), (dir / "check.ppm").string()}).exitCode, 0) << name;
            EXPECT_EQ(Difference(image, Decoded(dir / "check.ppm")), "") << name;
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(out)) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, names);
    }
}

// Outputs are claimed in the order of the inputs, a DCX file's pages among
// them, however many files are converted at a time.
TEST(CliDcx, BatchClaimsOutputsInTheOrderOfTheInputs) {
    TempDir dir;
    const std::vector<Page> pages = TwoPageDcx(dir);
    ASSERT_FALSE(HasFailure()) << "two.dcx was not made";
    WriteSource(dir, {"two-1.pcx", Kind::Rgb, 5, 5, 0});
    struct Case {
        std::vector<std::string> inputs;
        std::string refused;  // the input whose output is taken
        Rgb inTwo1;           // what two-1.png holds
    } cases[] = {
        {{"two.dcx", "two-1.pcx"}, "two-1.pcx", SourceOf(pages[0])},
        {{"two-1.pcx", "two.dcx"}, "two.dcx, page 1", MakeImage(Kind::Rgb, 5, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs[0]);
        fs::path out = dir / "out";
        fs::remove_all(out);
        std::vector<std::string> args = {"convert", "-o", out.string(), "--to", "png", "-q", "-j", "4"};
        for (const std::string& in : c.inputs) args.push_back((dir / in).string());
        RunResult r = Pcx(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.refused + ": would be written to"), std::string::npos) << r.err;
        ASSERT_EQ(Pcx({"convert", (out / "two-1.png").string(), (dir / "check.ppm").string()}).exitCode, 0);
        EXPECT_EQ(Difference(c.inTwo1, Decoded(dir / "check.ppm")), "");
        ASSERT_EQ(Pcx({"convert", (out / "two-2.png").string(), (dir / "check.ppm").string()}).exitCode, 0);
        EXPECT_EQ(Difference(SourceOf(pages[1]), Decoded(dir / "check.ppm")), "");
    }
}

// ------------------------------------------------------------ writing

// Inputs of any format the command reads, joined: Pillow reads the pages in
// order with the source pixels, and netpbm each page cut out by the table.
// Pillow 9.4 reads only DCX files whose pages are of one kind, and looks for
// a 256-colour page's palette at the end of the whole file: it gets files
// of one kind without trailing palettes; netpbm gets every kind.
TEST(CliDcx, FilesWeWriteOpenPageByPageInPillowAndEachPageInNetpbm) {
    const bool pillow = HavePillow(), netpbm = HaveTool("pcxtoppm");
    if (!pillow && !netpbm) GTEST_SKIP() << "neither Pillow nor netpbm is installed";
    struct Case {
        const char* name;
        std::vector<Page> pages;
        std::vector<std::string> extra;
        bool forPillow;
    };
    const Case cases[] = {
        {"colour from PNM, PNG and PCX",
         {{"a.ppm", Kind::Rgb, 40, 30, 0}, {"b.png", Kind::Rgb, 17, 5, 0}, {"c.pcx", Kind::Rgb, 64, 64, 0}},
         {},
         true},
        {"16 colours", {{"a.ppm", Kind::Indexed, 33, 17, 16}, {"b.ppm", Kind::Indexed, 9, 8, 7}}, {"--mode", "indexed"}, true},
        {"black and white", {{"a.pbm", Kind::Bitmap, 50, 9, 0}, {"b.pbm", Kind::Bitmap, 13, 13, 0}}, {}, true},
        {"every kind",
         {{"a.png", Kind::Indexed, 33, 17, 200}, {"b.pgm", Kind::Gray, 30, 20, 0}, {"c.ppm", Kind::Rgb, 31, 3, 0},
          {"d.pbm", Kind::Bitmap, 10, 2, 0}},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = {"convert"};
        for (const Page& p : c.pages) {
            WriteSource(dir, p);
            args.push_back((dir / p.file).string());
        }
        args.insert(args.end(), {"-o", (dir / "ours.dcx").string()});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = Pcx(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string dcx = ReadFile(dir / "ours.dcx");
        ASSERT_EQ(dcx.substr(0, 4), "\xB1\x68\xDE\x3A");
        const std::vector<std::string> pages = PagesOf(dcx);
        ASSERT_EQ(pages.size(), c.pages.size());
        for (size_t i = 0; i < pages.size(); i++) {
            SCOPED_TRACE(c.pages[i].file);
            const Rgb source = SourceOf(c.pages[i]);
            if (pillow && c.forPillow) {
                fs::path ppm = dir / "pillow.ppm";
                r = RunProgram({kPython, "-c",
                                "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                "im.seek(int(sys.argv[2]))\nim.convert('RGB').save(sys.argv[3])",
                                (dir / "ours.dcx").string(), std::to_string(i), ppm.string()});
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(Difference(source, Decoded(ppm)), "") << "Pillow";
            }
            if (netpbm) {
                WriteFile(dir / "page.pcx", pages[i]);
                r = RunProgram({"pcxtoppm", (dir / "page.pcx").string()});
                EXPECT_EQ(r.exitCode, 0) << r.err;
                Rgb theirs;
                EXPECT_TRUE(ParsePnm(r.out, &theirs));
                EXPECT_EQ(Difference(source, theirs), "") << "netpbm";
            }
        }
    }
}

// ------------------------------------------------------------ refusals

// A page that is not there is refused in words, as a bad input is, and
// nothing is written; so is a page count that does not fit the output.
TEST(CliDcx, PagesThatAreNotThereAreRefusedAndNothingIsWritten) {
    TempDir dir;
    WriteSource(dir, {"a.ppm", Kind::Rgb, 8, 8, 0});
    WriteSource(dir, {"b.pcx", Kind::Rgb, 4, 4, 0});
    ASSERT_EQ(Pcx({"convert", (dir / "a.ppm").string(), (dir / "b.pcx").string(), "-o", (dir / "two.dcx").string()})
                  .exitCode,
              0);
    const std::string two = (dir / "two.dcx").string(), pcx = (dir / "b.pcx").string();
    const std::string out = (dir / "out").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {"page 3 of two", {two, "--page", "3", out + ".png"}, 1, "two.dcx: has no page 3: its pages are numbered 1 to 2"},
        {"page 2 of a PCX file", {pcx, "--page", "2", out + ".png"}, 1, "b.pcx: has no page 2: it has one page"},
        {"page 3 of two, joined", {two, "--page", "3", "-o", out + ".dcx"}, 1, "has no page 3"},
        {"page 3 of two, in a batch", {two, "--page", "3", "-o", out, "--to", "png"}, 1, "has no page 3"},
        {"page 0", {two, "--page", "0", out + ".png"}, 2, "--page"},
        {"two pages to standard output", {two, "-", "--to", "png"}, 2, "has 2 pages"},
        {"a .dcx output with --to png", {pcx, "-o", out + ".dcx", "--to", "png"}, 2, "does not go with a .dcx output"},
    };
    const std::vector<std::string> before = dir.Entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = Pcx(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        fs::remove(out);  // the batch's folder, made before the pages are looked at
        EXPECT_EQ(dir.Entries(), before);
    }
}

// ------------------------------------------------------------ pcx info

// pcx info lists a DCX file's pages: how many, and each one's place, kind
// and size, in the text and in the JSON, where each page is described as a
// PCX file is; a damaged page says which.
TEST(CliDcx, InfoListsThePagesWithTheirKindsAndSizes) {
    TempDir dir;
    const std::vector<Page> pages = {{"a.ppm", Kind::Rgb, 20, 7, 0}, {"b.pgm", Kind::Gray, 6, 11, 0},
                                     {"c.pbm", Kind::Bitmap, 13, 2, 0}};
    std::vector<std::string> args = {"convert"};
    for (const Page& p : pages) {
        WriteSource(dir, p);
        args.push_back((dir / p.file).string());
    }
    args.insert(args.end(), {"-o", (dir / "three.dcx").string()});
    ASSERT_EQ(Pcx(args).exitCode, 0);
    const std::string dcx = ReadFile(dir / "three.dcx");
    const std::vector<uint32_t> offsets = {LoadLE32(dcx, 4), LoadLE32(dcx, 8), LoadLE32(dcx, 12)};
    const char* kinds[] = {"24-bit colour, 8 bits in 3 planes", "greyscale, 8 bits in 1 plane",
                           "monochrome, 1 bit in 1 plane"};

    RunResult r = Pcx({"info", (dir / "three.dcx").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("kind:        DCX, 3 pages"), std::string::npos) << r.out;
    for (size_t i = 0; i < pages.size(); i++) {
        const std::string line = "page " + std::to_string(i + 1) + ":";
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string rest = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(rest.find("bytes " + std::to_string(offsets[i]) + "-"), std::string::npos) << rest;
        EXPECT_NE(rest.find(kinds[i]), std::string::npos) << rest;
        EXPECT_NE(rest.find(std::to_string(pages[i].width) + " x " + std::to_string(pages[i].height) + " pixels"),
                  std::string::npos)
            << rest;
    }
    EXPECT_NE(r.out.find("opens:       yes"), std::string::npos) << r.out;

    r = Pcx({"info", "--json", (dir / "three.dcx").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["container"], "DCX");
    EXPECT_EQ(j["opens"], true);
    EXPECT_EQ(j["fileLength"], dcx.size());
    ASSERT_EQ(j["pageCount"], 3);
    ASSERT_EQ(j["pages"].size(), 3u);
    for (size_t i = 0; i < pages.size(); i++) {
        const nlohmann::json& p = j["pages"][i];
        EXPECT_EQ(p["page"], i + 1);
        EXPECT_EQ(p["offset"], offsets[i]);
        EXPECT_EQ(p["kind"], kinds[i]);
        EXPECT_EQ(p["width"], pages[i].width);
        EXPECT_EQ(p["height"], pages[i].height);
        EXPECT_EQ(p["opens"], true);
        EXPECT_EQ(p["header"]["manufacturer"], 10);
    }

    // Page 2's header spoilt: the file does not open, and says where.
    std::string spoilt = dcx;
    spoilt[offsets[1]] = 'X';
    WriteFile(dir / "spoilt.dcx", spoilt);
    r = Pcx({"info", "--json", (dir / "spoilt.dcx").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("page 2: not a PCX file"), std::string::npos) << r.err;
    const nlohmann::json s = nlohmann::json::parse(r.out);
    EXPECT_EQ(s["opens"], false);
    EXPECT_EQ(s["pages"][0]["opens"], true);
    EXPECT_EQ(s["pages"][1]["opens"], false);
    EXPECT_EQ(s["pages"][1]["kind"], nullptr);
}

// ------------------------------------------------------------ output safety

// A join that fails on its second input, or is stopped by a signal, leaves
// the old output as it was and nothing beside it or in $TMPDIR; -n keeps an
// existing output, page by page too.
TEST(CliDcx, FailedOrStoppedOutputsLeaveNothingBehind) {
    Place place;
    const TempDir& dir = place.dir;
    const fs::path& tmp = place.tmp;
    WriteSource(dir, {"small.ppm", Kind::Rgb, 8, 8, 0});
    WriteFile(dir / "big.ppm", PpmBytes(MakeImage(Kind::Rgb, 3000, 1500)));
    WriteFile(dir / "bad.pcx", std::string(200, '\x0A'));
    const std::string small = (dir / "small.ppm").string(), big = (dir / "big.ppm").string();
    const std::vector<std::string> inputs = {"small.ppm", "big.ppm", "bad.pcx"};
    auto withTmp = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "TMPDIR=" + tmp.string(), PCX_COMMAND_PATH});
        return RunProgram(args);
    };

    // A join whose second input cannot be read.
    WriteFile(dir / "old.dcx", "old contents");
    RunResult r = withTmp({"convert", small, (dir / "bad.pcx").string(), "-o", (dir / "old.dcx").string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("bad.pcx"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "old.dcx"), "old contents");
    std::vector<std::string> expected = inputs;
    expected.push_back("old.dcx");
    EXPECT_EQ(place.Leftovers(expected), std::vector<std::string>{});

    // -n: an existing DCX output stays; of two page outputs, the one there
    // stays and the other is written.
    r = withTmp({"convert", small, "-o", (dir / "old.dcx").string(), "-n"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "old.dcx"), "old contents");
    ASSERT_EQ(withTmp({"convert", small, small, "-o", (dir / "two.dcx").string()}).exitCode, 0);
    WriteFile(dir / "page-1.png", "old contents");
    r = withTmp({"convert", (dir / "two.dcx").string(), (dir / "page.png").string(), "-n"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "page-1.png"), "old contents");
    EXPECT_EQ(ReadFile(dir / "page-2.png").substr(1, 3), "PNG");
    expected.insert(expected.end(), {"two.dcx", "page-1.png", "page-2.png"});
    EXPECT_EQ(place.Leftovers(expected), std::vector<std::string>{});

    // Stopped while the pages are saved, and while a page is written out.
    ASSERT_EQ(withTmp({"convert", small, big, "-o", (dir / "bigpages.dcx").string(), "-q"}).exitCode, 0);
    expected.push_back("bigpages.dcx");
    const std::vector<std::pair<std::vector<std::string>, std::string>> stopped = {
        {{"convert", small, big, "-o", (dir / "old.dcx").string()}, "old.dcx"},
        {{"convert", (dir / "bigpages.dcx").string(), "--page", "2", (dir / "page-1.png").string()}, "page-1.png"},
    };
    for (const auto& [args, old] : stopped) {
        SCOPED_TRACE(old);
        SignalledRun run = RunSignalledOnProgress(args, {SIGINT}, tmp.string());
        ASSERT_TRUE(run.signalled) << run.seen;
        ASSERT_TRUE(WIFEXITED(run.status)) << run.seen;
        EXPECT_EQ(WEXITSTATUS(run.status), 130) << run.seen;
        EXPECT_EQ(ReadFile(dir / old), "old contents");
        EXPECT_EQ(place.Leftovers(expected), std::vector<std::string>{});
    }
}

}  // namespace

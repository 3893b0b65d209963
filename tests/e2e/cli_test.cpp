// The pcx command as people run it: exit statuses, messages, files left
// behind, pipes, batches, cancelling, and pcx info.
#include "command_runner.h"
#include "pcx_builder.h"

#include <sstream>

#include <nlohmann/json.hpp>


#include <map>
#include <set>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

// Runs the pcx command as a child process and judges it from outside, by exit status, its two
// output streams and the bytes it leaves on disk. Tests that touch files work in a temporary
// directory of their own, so no state passes between them. The usual path is to make a small
// synthetic image, write it as PNM, convert it to PCX, then either read raw header bytes or
// convert back and compare pixels. The statuses expected throughout are 0 for success even with
// warnings, 1 for a failed file, 2 for bad usage and 130 for an interrupt.
struct PcxHeaderBits {
    int bitsPerPixel, planes, paletteInfo;
};

// Reads single header bytes at fixed offsets; the palette field is two bytes, low byte first, so
// bytes 2 and 0 give 2. A file shorter than the 128-byte header yields -1 in all three fields,
// which no real byte can equal, so a comparison fails plainly instead of reading out of bounds.
PcxHeaderBits HeaderOf(const std::string& pcx) {
    if (pcx.size() < 128) return {-1, -1, -1};
    return {(uint8_t)pcx[3], (uint8_t)pcx[65], (uint8_t)pcx[68] | (uint8_t)pcx[69] << 8};
}

// ------------------------------------------------------------ usage

TEST(CliUsage, BadUsageExitsWithTwoAndSaysWhy) {
    // None of the named files is created. Status 2 rather than the 1 given for a missing input
    // therefore also shows that the arguments are judged before a file is opened.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"convert"},
        {"convert", "a.png"},
        {"convert", "a.png", "b.xyz"},
        {"convert", "a.png", "b.png", "--mode", "sepia"},
        {"convert", "-", "b.png"},
        {"convert", "a.png", "-"},
        {"convert", "a.png", "-o", "dir"},
        {"convert", "a.png", "-o", "dir", "--to", "gif"},
        {"convert", "a.png", "-o", "dir", "--to", "png", "-j", "0"},
        {"convert", "a.png", "b.png", "--bogus"},
        {"info"},
        {"info", "--bogus", "x.pcx"},
        {"--module"},
    };
    for (const auto& args : cases) {
        RunResult r = Pcx(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.exitCode, 2) << joined << "\n" << r.err;
        EXPECT_NE(r.err.find("pcx: "), std::string::npos) << joined;
        // Usage errors must leave standard output empty, since a caller may be piping it onward as
        // image data.
        EXPECT_TRUE(r.out.empty()) << joined;
    }
}

TEST(CliUsage, HelpAndVersionGoToStandardOutput) {
    // The first element spells out its type so that the braced list has an element type to deduce;
    // the others then convert to it.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"convert", "--help"}, {"info", "--help"}}) {
        RunResult r = Pcx(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("Usage: pcx"), std::string::npos) << r.out;
    }
    RunResult v = Pcx({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(v.out.rfind("pcx ", 0), 0u) << v.out;
}

// Every option that a command's help lists is in the manual page, and the
// help shows each by its names and value alone.
TEST(CliUsage, EveryOptionInTheHelpIsInTheManualPage) {
    const std::string manual = ReadFile(PCX_MANUAL_PAGE);
    ASSERT_FALSE(manual.empty());
    // roff writes a minus sign as "\-".
    auto inRoff = [](const std::string& name) {
        std::string out;
        // Escapes every minus, not just the leading ones: "--jobs" becomes "\-\-jobs". An option
        // written in the page with a plain minus is not found.
        for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
        return out;
    };
    // The empty string stands for the bare command, whose own --help is checked as well.
    for (const char* command : {"", "convert", "info", "about"}) {
        SCOPED_TRACE(std::string("pcx ") + command + " --help");
        std::vector<std::string> args;
        if (*command) args.push_back(command);
        args.push_back("--help");
        RunResult r = Pcx(args);
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.find("Excludes:"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("REQUIRED"), std::string::npos) << r.out;
        int options = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // "  -j,--jobs N   text": the names, comma-separated, up to the first space.
            if (line.rfind("  -", 0) != 0) continue;
            options++;
            // For "  -j,--jobs N" the first space after the indent is at index 11, so 11 - 2 = 9
            // characters are taken, "-j,--jobs", and then split at the comma. A line with no
            // further space is taken to its end, because the huge count is clamped.
            std::istringstream names(line.substr(2, line.find(' ', 2) - 2));
            for (std::string name; std::getline(names, name, ',');)
                EXPECT_NE(manual.find(inRoff(name)), std::string::npos) << name << " is not in the manual page";
        }
        // Guards against a hollow pass: if the help's layout changed, no line would match the
        // indent test above and the loop would check nothing.
        EXPECT_GT(options, 1) << r.out;
    }
}

TEST(CliUsage, MissingModuleIsAFailureThatSaysSo) {
    TempDir dir;
    WriteFile(dir / "in.ppm", PpmBytes(MakeImage(Kind::Rgb, 4, 4)));
    // The option comes before the subcommand. The input is a valid image, so the missing module is
    // the one thing that can fail here, and it counts as a failure (1), not as bad usage (2).
    RunResult r = Pcx({"--module", (dir / "nothing.so").string(), "convert", (dir / "in.ppm").string(),
                       (dir / "out.pcx").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("module"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.pcx"));
    // The environment variable does the same.
    r = RunProgram({"env", "PCX_MODULE=" + (dir / "nothing.so").string(), PCX_COMMAND_PATH, "convert",
                    (dir / "in.ppm").string(), (dir / "out.pcx").string()});
    EXPECT_EQ(r.exitCode, 1);
    // Looking for the file's own name shows that the path really came from the environment
    // variable.
    EXPECT_NE(r.err.find("nothing.so"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.pcx"));
}

// ------------------------------------------------------------ conversions

struct KindCase {
    Kind kind;
    // The number asked of MakeImage, which is an upper bound for indexed images: a small one may
    // hold fewer.
    int colors;
    PcxHeaderBits header;  // what the saved file's header says
};

// Packs each pixel into one number, red highest, so (1, 2, 3) becomes 0x010203, and lets the set
// drop repeats. The pixel array must hold whole triples, as the loop reads two bytes past each
// step.
size_t DistinctColors(const Rgb& im) {
    std::set<uint32_t> seen;
    for (size_t i = 0; i < im.px.size(); i += 3) seen.insert((uint32_t)im.px[i] << 16 | im.px[i + 1] << 8 | im.px[i + 2]);
    return seen.size();
}

TEST(CliConvert, EachKindSavesAsItsPcxKindAndOpensUnchanged) {
    // Indexed images of up to 16 colours become 16-colour files; the
    // header of an indexed case is decided by the colours the image really
    // has, since narrow images hold fewer than asked for.
    const PcxHeaderBits k16 = {1, 4, 1}, k256 = {8, 1, 1};
    const KindCase cases[] = {
        {Kind::Bitmap, 2, {1, 1, 1}}, {Kind::Gray, 256, {8, 1, 2}}, {Kind::Indexed, 2, k16},  {Kind::Indexed, 4, k16},
        {Kind::Indexed, 8, k16},      {Kind::Indexed, 16, k16},     {Kind::Indexed, 17, k256}, {Kind::Indexed, 256, k256},
        {Kind::Rgb, 0, {8, 3, 1}},
    };
    TempDir dir;
    for (const KindCase& c : cases) {
        // None of these widths is a multiple of 8, so lines of one bit per pixel end inside a
        // byte. Small widths also limit the colours: 17 by 9 is 153 pixels, so a request for 256
        // colours cannot be met there.
        for (int width : {1, 2, 3, 17, 101}) {
            SCOPED_TRACE(std::string(KindName(c.kind)) + " colours " + std::to_string(c.colors) + " width " +
                         std::to_string(width));
            Rgb source = MakeImage(c.kind, width, 9, c.colors);
            RunResult r = ConvertPnmToPcx(source, c.kind, dir / "in.pnm", dir / "out.pcx");
            ASSERT_EQ(r.exitCode, 0) << r.err;
            PcxHeaderBits want = c.header;
            // Overrides the table for indexed images. At width 1 there are 9 pixels, hence at most
            // 9 colours, and even the case that asks for 256 must be saved as a 16-colour file.
            if (c.kind == Kind::Indexed) want = DistinctColors(source) <= 16 ? k16 : k256;
            PcxHeaderBits h = HeaderOf(ReadFile(dir / "out.pcx"));
            // Images one or two pixels wide may go either way: their
            // four-plane lines would be shorter than a byte per plane.
            if (c.kind == Kind::Indexed && width <= 2 && h.planes == 1) want = k256;
            EXPECT_EQ(h.bitsPerPixel, want.bitsPerPixel);
            EXPECT_EQ(h.planes, want.planes);
            EXPECT_EQ(h.paletteInfo, want.paletteInfo);
            // An empty string means no difference. Pixels are compared as well as the header,
            // because a file can have the right header and wrongly packed planes.
            EXPECT_EQ(Difference(source, ConvertedToRgb(dir / "out.pcx", dir)), "");
        }
    }
}

TEST(CliConvert, OpeningKeepsTheKindOfTheFile) {
    // bitmap -> PBM/1-bit PNG, grey -> PGM, indexed -> PPM (palette PNG), RGB -> PPM.
    const std::pair<Kind, std::string> cases[] = {
        {Kind::Bitmap, "P4"}, {Kind::Gray, "P5"}, {Kind::Indexed, "P6"}, {Kind::Rgb, "P6"}};
    TempDir dir;
    for (const auto& [kind, magic] : cases) {
        // Five colours at most, so the indexed case goes through a 16-colour PCX; its PNG is still
        // expected with 8 bits per index below.
        Rgb source = MakeImage(kind, 5, 3, 5);
        ASSERT_EQ(ConvertPnmToPcx(source, kind, dir / "in.pnm", dir / "a.pcx").exitCode, 0);
        ASSERT_EQ(Pcx({"convert", (dir / "a.pcx").string(), (dir / "b.pnm").string()}).exitCode, 0);
        EXPECT_EQ(ReadFile(dir / "b.pnm").substr(0, 2), magic) << KindName(kind);
        ASSERT_EQ(Pcx({"convert", (dir / "a.pcx").string(), (dir / "b.png").string()}).exitCode, 0);
        std::string png = ReadFile(dir / "b.png");
        // The two bytes read next are at offsets 24 and 25: 8 of signature, 4 of chunk length, 4
        // of chunk type, then 4 each of width and height come before them.
        ASSERT_GT(png.size(), 26u);
        // IHDR bit depth and colour type.
        int depth = (uint8_t)png[24], type = (uint8_t)png[25];
        // In PNG, colour type 0 is greyscale, 2 is RGB and 3 is palette, so each pair is bit depth
        // followed by type.
        const std::map<Kind, std::pair<int, int>> want = {
            {Kind::Bitmap, {1, 0}}, {Kind::Gray, {8, 0}}, {Kind::Indexed, {8, 3}}, {Kind::Rgb, {8, 2}}};
        EXPECT_EQ(depth, want.at(kind).first) << KindName(kind);
        EXPECT_EQ(type, want.at(kind).second) << KindName(kind);
    }
}

TEST(CliConvert, ForcedModesConvertPixels) {
    TempDir dir;
    Rgb source = MakeImage(Kind::Rgb, 16, 4);
    WriteFile(dir / "in.ppm", PpmBytes(source));
    // To bitmap: a threshold at half brightness.
    ASSERT_EQ(Pcx({"convert", (dir / "in.ppm").string(), (dir / "b.pcx").string(), "--mode", "bitmap"}).exitCode, 0);
    Rgb bitmap = ConvertedToRgb(dir / "b.pcx", dir);
    for (size_t i = 0; i < source.px.size(); i += 3) {
        // The weights add up to 1000, and the added 500 rounds to nearest. Pure red gives (299 *
        // 255 + 500) / 1000 = 76 and turns black; pure green gives 150 and turns white. The
        // command has to agree with this integer rounding exactly at the 127/128 border.
        int luma = (299 * source.px[i] + 587 * source.px[i + 1] + 114 * source.px[i + 2] + 500) / 1000;
        ASSERT_EQ(bitmap.px[i], luma < 128 ? 0 : 255) << i / 3;
    }
    // To grey and back to RGB: every channel equal.
    ASSERT_EQ(Pcx({"convert", (dir / "in.ppm").string(), (dir / "g.pcx").string(), "--mode", "gray"}).exitCode, 0);
    Rgb gray = ConvertedToRgb(dir / "g.pcx", dir);
    for (size_t i = 0; i < gray.px.size(); i += 3) ASSERT_TRUE(gray.px[i] == gray.px[i + 1] && gray.px[i] == gray.px[i + 2]);
    // Grey forced to RGB keeps the pixels.
    ASSERT_EQ(Pcx({"convert", (dir / "g.pcx").string(), (dir / "r.pcx").string(), "--mode", "rgb"}).exitCode, 0);
    // Three planes show that the mode was obeyed; without it the grey file would keep its single
    // plane.
    EXPECT_EQ(HeaderOf(ReadFile(dir / "r.pcx")).planes, 3);
    EXPECT_EQ(Difference(gray, ConvertedToRgb(dir / "r.pcx", dir)), "");
}

TEST(CliConvert, TooManyColorsForIndexedAreReducedWithANote) {
    TempDir dir;
    // 64 by 64 is 4096 pixels, room for far more than the 256 colours that trigger the reduction;
    // a small image might fit the palette and give no note.
    WriteFile(dir / "in.ppm", PpmBytes(MakeImage(Kind::Rgb, 64, 64)));
    RunResult r = Pcx({"convert", (dir / "in.ppm").string(), (dir / "out.pcx").string(), "--mode", "indexed"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("in.ppm: the image has more than 256 colours: reduced to 256"), std::string::npos) << r.err;
    // One plane tells a 256-colour file from a 24-bit one, which has three, and from a 16-colour
    // one, which has four.
    EXPECT_EQ(HeaderOf(ReadFile(dir / "out.pcx")).planes, 1);
}

TEST(CliConvert, AlphaIsDroppedWithAWarning) {
    TempDir dir;
    // A 2x1 RGBA PNG: red opaque, green half transparent (our own PNG
    // writer has no alpha, so Pillow makes it).
    if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
    std::string script = "from PIL import Image\nim=Image.new('RGBA',(2,1))\nim.putpixel((0,0),(255,0,0,255))\n"
                         "im.putpixel((1,0),(0,255,0,128))\nim.save('" + (dir / "a.png").string() + "')\n";
    ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", script}).exitCode, 0);
    RunResult r = Pcx({"convert", (dir / "a.png").string(), (dir / "a.pcx").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("warning"), std::string::npos);
    EXPECT_NE(r.err.find("alpha"), std::string::npos) << r.err;
    Rgb got = ConvertedToRgb(dir / "a.pcx", dir);
    // The half-transparent pixel must come out as full green. Blending it onto black would give
    // about (0, 128, 0), so this pins down that alpha is discarded and not applied.
    EXPECT_EQ(Difference(Rgb{2, 1, {255, 0, 0, 0, 255, 0}}, got), "");
}

// ------------------------------------------------------------ damaged input, no partial files

// A 24-bit file cut short in its data.
std::string TruncatedPcx(const TempDir& dir) {
    WriteFile(dir / "src.ppm", PpmBytes(MakeImage(Kind::Rgb, 64, 48)));
    // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(Pcx({"convert", (dir / "src.ppm").string(), (dir / "full.pcx").string()}).exitCode, 0);
    std::string pcx = ReadFile(dir / "full.pcx");
    // Callers compare directory listings or add files of their own, so the working files are
    // removed. A caller must not keep its own src.ppm or full.pcx in this directory, as they would
    // be overwritten and deleted.
    fs::remove(dir / "src.ppm");
    fs::remove(dir / "full.pcx");
    // Keeps the whole header and the first third of what follows: a file of 6128 bytes would be
    // cut to 128 + 2000 = 2128. The header still promises 64 by 48 pixels, which is what makes the
    // data end early.
    return pcx.substr(0, 128 + (pcx.size() - 128) / 3);
}

TEST(CliConvert, DataEndingEarlyWarnsAndStillSucceeds) {
    TempDir dir;
    WriteFile(dir / "short.pcx", TruncatedPcx(dir));
    RunResult r = Pcx({"convert", (dir / "short.pcx").string(), (dir / "out.ppm").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("short.pcx"), std::string::npos) << r.err;
    Rgb out;
    ASSERT_TRUE(ParsePnm(ReadFile(dir / "out.ppm"), &out));
    // The size comes from the header, so the output has its full height although the data covers
    // only part of it.
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 48);
}

TEST(CliConvert, FailedConversionLeavesTheExistingFileAndNoTemporaryFile) {
    TempDir dir;
    WriteFile(dir / "bad.pcx", std::string(200, 'x'));
    // A PPM whose data end early: the save's first pass fails.
    WriteFile(dir / "many.ppm", "P6\n64 64\n255\n" + std::string(1000, 'x'));
    // The PPM header promises 64 * 64 * 3 = 12288 bytes but 1000 follow, so that case fails while
    // reading pixels, later than the others. The last input does not exist at all.
    const std::vector<std::vector<std::string>> cases = {
        {"convert", (dir / "bad.pcx").string(), (dir / "keep.png").string()},
        {"convert", (dir / "bad.pcx").string(), (dir / "keep.pcx").string()},
        {"convert", (dir / "many.ppm").string(), (dir / "keep.pcx").string(), "--mode", "indexed"},
        {"convert", (dir / "missing.ppm").string(), (dir / "keep.pcx").string()},
    };
    for (const auto& args : cases) {
        // Both targets are written afresh for each case, so damage done by one case cannot hide or
        // cause a failure in the next.
        WriteFile(dir / "keep.png", "old contents");
        WriteFile(dir / "keep.pcx", "old contents");
        RunResult r = Pcx(args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        // The message names the input and says something in words.
        EXPECT_NE(r.err.find(fs::path(args[1]).filename().string() + ": "), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir / "keep.png"), "old contents");
        EXPECT_EQ(ReadFile(dir / "keep.pcx"), "old contents");
        // Comparing the full listing catches a leftover temporary file whatever its name is.
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"bad.pcx", "keep.pcx", "keep.png", "many.ppm"}));
    }
}

TEST(CliConvert, DamagedFilesOfTheCorpusOpenOrFailCleanly) {
    TempDir dir;
    // The iterator does not descend into subdirectories, and the extension test below is
    // case-sensitive, so a file ending in .PCX is passed over.
    for (const auto& entry : fs::directory_iterator(PCX_CORPUS_DIR)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".pcx" && ext != ".bin") continue;
        SCOPED_TRACE(entry.path().filename().string());
        // The format is given outright because the .bin extension does not name one.
        RunResult r = Pcx({"convert", "--from", "pcx", entry.path().string(), (dir / "out.png").string()});
        ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << r.err;
        if (r.exitCode == 1) {
            EXPECT_NE(r.err.find(entry.path().filename().string() + ": "), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir / "out.png"));
        } else {
            EXPECT_TRUE(fs::exists(dir / "out.png"));
        }
        RunResult info = Pcx({"info", "--json", entry.path().string()});
        ASSERT_TRUE(info.exitCode == 0 || info.exitCode == 1) << info.err;
        EXPECT_EQ(info.exitCode, r.exitCode);
        // Parsed for refused files too: info has to print a valid object even when it exits with
        // 1, and its "opens" must agree with what convert did.
        nlohmann::json j = nlohmann::json::parse(info.out);
        EXPECT_EQ(j["opens"].get<bool>(), r.exitCode == 0);
        // Clears the output before the next file; otherwise a refused file would appear to have
        // left one behind.
        fs::remove(dir / "out.png");
    }
}

// ------------------------------------------------------------ pipes

TEST(CliConvert, PipesGiveTheSameBytesAsFiles) {
    TempDir dir;
    std::string ppm = PpmBytes(MakeImage(Kind::Rgb, 33, 20));
    WriteFile(dir / "in.ppm", ppm);
    ASSERT_EQ(Pcx({"convert", (dir / "in.ppm").string(), (dir / "f.pcx").string()}).exitCode, 0);
    // A dash has no extension to tell the format by, so both formats are named.
    RunResult r = Pcx({"convert", "-", "-", "--from", "ppm", "--to", "pcx"}, ppm);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReadFile(dir / "f.pcx"));
    // And back: PCX on standard input to PNM on standard output.
    RunResult back = Pcx({"convert", "-", "-", "--from", "pcx", "--to", "ppm"}, r.out);
    ASSERT_EQ(back.exitCode, 0) << back.err;
    // Byte equality, not just equal pixels: the command must write the same PPM header text as the
    // test helper does.
    EXPECT_EQ(back.out, ppm);
}

TEST(CliConvert, FailureOnAPipeWritesNothingToStandardOutput) {
    // 300 bytes is longer than a PCX header, so the refusal rests on the content and not on the
    // length.
    RunResult r = Pcx({"convert", "-", "-", "--from", "pcx", "--to", "png"}, std::string(300, '\0'));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("standard input: "), std::string::npos) << r.err;
}

// ------------------------------------------------------------ batches

TEST(CliBatch, EveryFileIsTriedAndEachFailureReported) {
    TempDir dir;
    fs::create_directory(dir / "in");
    WriteFile(dir / "in" / "a.ppm", PpmBytes(MakeImage(Kind::Rgb, 7, 5)));
    WriteFile(dir / "in" / "b.pgm", PnmBytesOfKind(MakeImage(Kind::Gray, 9, 4), Kind::Gray));
    WriteFile(dir / "in" / "broken.pcx", std::string(10, 'z'));
    WriteFile(dir / "in" / "short.pcx", TruncatedPcx(dir));
    // The two bad inputs stand second and third, so the good ones after them are converted only if
    // the batch goes on past a failure.
    RunResult r = Pcx({"convert", (dir / "in" / "a.ppm").string(), (dir / "in" / "broken.pcx").string(),
                       (dir / "in" / "missing.png").string(), (dir / "in" / "b.pgm").string(),
                       (dir / "in" / "short.pcx").string(), "-o", (dir / "out").string(), "--to", "png"});
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> lines;
    std::stringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    auto count = [&](const std::string& needle) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    };
    EXPECT_EQ(count("broken.pcx: "), 1) << r.err;
    EXPECT_EQ(count("missing.png: "), 1) << r.err;
    EXPECT_EQ(count("warning: "), 1) << r.err;  // the short file
    // Five inputs, of which two fail; the short file only warns and counts as converted, hence 3.
    // The summary must be the last line.
    EXPECT_NE(lines.back().find("3 of 5"), std::string::npos) << r.err;
    TempDir& d = dir;
    EXPECT_TRUE(fs::exists(d / "out/a.png"));
    EXPECT_TRUE(fs::exists(d / "out/b.png"));
    EXPECT_TRUE(fs::exists(d / "out/short.png"));
    EXPECT_FALSE(fs::exists(d / "out/broken.png"));
    // A default-constructed iterator marks the end. Exactly three entries means that neither the
    // failures nor the successes left anything extra.
    size_t files = (size_t)std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator());
    EXPECT_EQ(files, 3u);
}

TEST(CliBatch, ParallelRunsGiveTheSameBytesAsSerialOnes) {
    TempDir dir;
    std::vector<std::string> inputs;
    for (int i = 0; i < 8; ++i) {
        // Eight files give each of the four kinds twice. The cast relies on the enumerators having
        // the values 0 to 3.
        Kind kind = (Kind)(i % 4);
        fs::path p = dir / ("f" + std::to_string(i) + ".pnm");
        WriteFile(p, PnmBytesOfKind(MakeImage(kind, 40 + i * 13, 30 + i), kind));
        inputs.push_back(p.string());
    }
    for (const char* to : {"pcx", "png"}) {
        std::vector<std::string> serial = {"convert"}, parallel = {"convert"};
        serial.insert(serial.end(), inputs.begin(), inputs.end());
        parallel.insert(parallel.end(), inputs.begin(), inputs.end());
        serial.insert(serial.end(), {"-o", (dir / "serial").string(), "--to", to, "-q"});
        parallel.insert(parallel.end(), {"-o", (dir / "parallel").string(), "--to", to, "-j", "4", "-q"});
        RunResult a = Pcx(serial), b = Pcx(parallel);
        ASSERT_EQ(a.exitCode, 0) << a.err;
        ASSERT_EQ(b.exitCode, 0) << b.err;
        // With -q and no failures the workers must print nothing at all.
        EXPECT_TRUE(b.err.empty()) << b.err;
        for (int i = 0; i < 8; ++i) {
            std::string name = "f" + std::to_string(i) + "." + to;
            std::string s = ReadFile(dir / "serial" / name);
            // Two empty strings would compare equal, so emptiness is ruled out before the
            // comparison.
            EXPECT_FALSE(s.empty()) << name;
            EXPECT_EQ(s, ReadFile(dir / "parallel" / name)) << name;
        }
    }
}

// ------------------------------------------------------------ cancelling

TEST(CliConvert, InterruptCancelsWithStatus130AndNoOutputFile) {
    TempDir dir;
    // 4000 * 1500 * 3 is 18 million bytes of pixels, to keep the save running long enough for the
    // signal to arrive in the middle of it.
    WriteFile(dir / "big.ppm", PpmBytes(MakeImage(Kind::Rgb, 4000, 1500)));
    WriteFile(dir / "old.pcx", "old contents");
    // On a terminal the command shows progress; the first progress output
    // shows the save under way, which is when the interrupt comes.
    SignalledRun run =
        RunSignalledOnProgress({"convert", (dir / "big.ppm").string(), (dir / "old.pcx").string()}, {SIGINT});
    // Checked first, because if no signal was sent the exit status says nothing about cancelling.
    ASSERT_TRUE(run.signalled) << run.seen;
    // The command must catch the signal, clean up and exit by itself; a process killed by the
    // signal fails here, and its exit code would have no meaning.
    ASSERT_TRUE(WIFEXITED(run.status)) << run.seen;
    // 130 is 128 plus SIGINT's number, 2, the status shells report for an interrupted command.
    EXPECT_EQ(WEXITSTATUS(run.status), 130) << run.seen;
    EXPECT_EQ(ReadFile(dir / "old.pcx"), "old contents");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.ppm", "old.pcx"}));
}

// ------------------------------------------------------------ info

TEST(CliInfo, JsonGivesOneObjectPerFileWithTheLayout) {
    TempDir dir;
    WriteFile(dir / "in.pnm", PnmBytesOfKind(MakeImage(Kind::Indexed, 21, 11, 200), Kind::Indexed));
    // PNM has no palette kind, so the mode is asked for. With 21 * 11 = 231 pixels and up to 200
    // colours the image needs the 256-colour layout with its palette at the end.
    ASSERT_EQ(Pcx({"convert", (dir / "in.pnm").string(), (dir / "p.pcx").string(), "--mode", "indexed"}).exitCode, 0);
    WriteFile(dir / "in.pbm", PnmBytesOfKind(MakeImage(Kind::Bitmap, 21, 11), Kind::Bitmap));
    ASSERT_EQ(Pcx({"convert", (dir / "in.pbm").string(), (dir / "b.pcx").string()}).exitCode, 0);
    WriteFile(dir / "short.pcx", TruncatedPcx(dir));

    RunResult r = Pcx({"info", "--json", (dir / "p.pcx").string(), (dir / "b.pcx").string(), (dir / "short.pcx").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<nlohmann::json> objects;
    std::stringstream lines(r.out);
    // Parsing line by line requires each object to stay on one line; one spread over several lines
    // would throw here.
    for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), 3u);

    const nlohmann::json& p = objects[0];
    int64_t length = (int64_t)fs::file_size(dir / "p.pcx");
    EXPECT_EQ(p["width"], 21);
    EXPECT_EQ(p["height"], 11);
    EXPECT_EQ(p["mode"], "indexed");
    EXPECT_EQ(p["header"]["bitsPerPixel"], 8);
    // 21 pixels of one byte each, rounded up to an even count.
    EXPECT_EQ(p["header"]["bytesPerLine"], 22);
    EXPECT_EQ(p["palette"]["source"], "trailing");
    // The colours as opening the file gives them, in palette order: the
    // first colours of the image in order of appearance.
    ASSERT_EQ(p["palette"]["colors"].size(), 256u);
    EXPECT_EQ(p["palette"]["count"], 256);
    {
        Rgb image = MakeImage(Kind::Indexed, 21, 11, 200);
        // Exactly enough for '#', six hex digits and the terminating zero.
        char first[8];
        std::snprintf(first, sizeof first, "#%02x%02x%02x", image.px[0], image.px[1], image.px[2]);
        EXPECT_EQ(p["palette"]["colors"][0], first);
    }
    EXPECT_EQ(p["fileLength"], length);
    // The trailing palette takes 769 bytes, one marker byte and 256 * 3 of colour, so it starts
    // that far from the end and the image data fills what lies between it and the 128-byte header.
    EXPECT_EQ(p["sections"]["palette"]["offset"], length - 769);
    EXPECT_EQ(p["sections"]["data"]["offset"], 128);
    EXPECT_EQ(p["sections"]["data"]["length"], length - 769 - 128);
    EXPECT_TRUE(p["opens"].get<bool>());
    EXPECT_TRUE(p["warnings"].empty());

    const nlohmann::json& b = objects[1];
    EXPECT_EQ(b["mode"], "bitmap");
    EXPECT_EQ(b["palette"]["source"], "none");
    EXPECT_TRUE(b["palette"]["colors"].empty());
    EXPECT_TRUE(b["sections"]["palette"].is_null());
    // With no palette record the image data runs from the header to the end of the file.
    EXPECT_EQ(b["sections"]["data"]["length"], (int64_t)fs::file_size(dir / "b.pcx") - 128);

    const nlohmann::json& s = objects[2];
    // Exactly one warning, and the overall status above was still 0: data that end early do not
    // make a file unreadable.
    ASSERT_EQ(s["warnings"].size(), 1u);
    EXPECT_NE(s["warnings"][0].get<std::string>().find("end early"), std::string::npos);
}

TEST(CliInfo, TextNamesTheKindPaletteAndOddities) {
    TempDir dir;
    // A one-pixel file: 8 bits, 1 plane, version 5, greyscale,
    // bytesPerLine 3 (odd), no trailing palette -> refused.
    PcxFields f;
    f.width = 1;
    f.bytesPerLine = 3;
    f.paletteInfo = 2;
    f.hDpi = f.vDpi = 0;
    // Bytes below 0xC0 are literal pixels in PCX, not run counts, so four bytes of 0x01 decode to
    // four bytes. They occupy offsets 128 to 131, the range the version 3 text must report.
    WriteFile(dir / "odd.pcx", AsString(PcxHeader(f)) + std::string(4, '\x01'));
    RunResult r = Pcx({"info", (dir / "odd.pcx").string()});
    EXPECT_EQ(r.exitCode, 1);
    // The reason for the refusal appears in the report on standard output as well, while standard
    // error carries the message with the file's name.
    EXPECT_NE(r.out.find("palette at the end of the file"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("odd.pcx: "), std::string::npos) << r.err;
    // The same as version 3 (no trailing palette needed): opens, odd bytesPerLine noted.
    f.version = 3;
    WriteFile(dir / "v3.pcx", AsString(PcxHeader(f)) + std::string(4, '\x01'));
    r = Pcx({"info", (dir / "v3.pcx").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("greyscale"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bytesPerLine is 3, an odd number"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("header 0-127, data 128-131"), std::string::npos) << r.out;
    // Not a PCX file: said so, without header fields that would mean nothing.
    WriteFile(dir / "fake.pcx", "GIF89a" + std::string(200, '\0'));
    r = Pcx({"info", (dir / "fake.pcx").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("fake.pcx: not a PCX file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("header:"), std::string::npos) << r.out;
}

}  // namespace

// PCX files found in the wild, made here byte by byte: palettes after or
// before padding, grey told from colour by the palette, files cut short
// before their palette, windows too wide, 32-bit files, and the CGA
// settings of DOS paint programs. Each opens as the peers that read it
// right show it, or is refused in words that say why; `pcx info` explains.
#include "command_runner.h"
#include "pcx_builder.h"

#include <map>
#include <tuple>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

const char kPython[] = "/usr/bin/python3";

using Palette = std::array<hostkit::Color, 256>;

Palette ColorPalette() {
    Palette p{};
    for (int i = 0; i < 256; i++) p[(size_t)i] = {(uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 7 + 1)};
    return p;
}

Palette GreyRamp() {
    Palette p{};
    for (int i = 0; i < 256; i++) p[(size_t)i] = {(uint8_t)i, (uint8_t)i, (uint8_t)i};
    return p;
}

std::array<uint8_t, 3> Channels(const hostkit::Color& c) { return {c.r, c.g, c.b}; }

constexpr int kWidth = 9, kHeight = 4;

std::vector<std::vector<uint8_t>> IndexLines() {
    std::vector<std::vector<uint8_t>> lines;
    for (int y = 0; y < kHeight; y++) {
        std::vector<uint8_t> line(10, 0);
        for (int x = 0; x < kWidth; x++) line[(size_t)x] = (uint8_t)(x * 29 + y * 50);
        lines.push_back(line);
    }
    return lines;
}

PcxFields EightBit(int paletteInfo = 1) {
    PcxFields h;
    h.width = kWidth;
    h.height = kHeight;
    h.bytesPerLine = 10;
    h.paletteInfo = (uint16_t)paletteInfo;
    return h;
}

// The image each pixel's index shows through the palette.
Rgb Expected(const Palette& palette) {
    Rgb image;
    image.width = kWidth;
    image.height = kHeight;
    auto lines = IndexLines();
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            for (uint8_t channel : Channels(palette[lines[(size_t)y][(size_t)x]])) image.px.push_back(channel);
    return image;
}

// A peer's decoding of a PCX file as RGB; false when the peer is missing
// or refuses the file.
bool PeerDecodes(const std::string& peer, const fs::path& pcx, const TempDir& dir, Rgb* image) {
    fs::path ppm = dir / ("peer-" + peer + ".ppm");
    fs::remove(ppm);
    RunResult r;
    if (peer == "netpbm") {
        if (!HaveTool("pcxtoppm")) return false;
        r = RunProgram({"pcxtoppm", pcx.string()});
        if (r.exitCode == 0) WriteFile(ppm, r.out);
    } else if (peer == "imagemagick") {
        if (!HaveTool("convert")) return false;
        r = RunProgram({"convert", pcx.string(), "-alpha", "off", "-depth", "8", "ppm:" + ppm.string()});
    } else if (peer == "pillow") {
        if (!HavePillow()) return false;
        r = RunProgram({kPython, "-c",
                        "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert('RGB').save(sys.argv[2])",
                        pcx.string(), ppm.string()});
    } else if (peer == "ffmpeg") {
        if (!HaveTool("ffmpeg")) return false;
        r = RunProgram({"ffmpeg", "-v", "error", "-y", "-i", pcx.string(), "-frames:v", "1", "-pix_fmt", "rgb24",
                        ppm.string()});
    }
    return r.exitCode == 0 && ParsePnm(ReadFile(ppm), image);
}

std::string Info(const fs::path& pcx) { return Pcx({"info", pcx.string()}).out; }

// ------------------------------------------------------------ opening

struct OpensCase {
    const char* name;
    std::string file;
    Palette palette;
    std::vector<std::string> peers;  // those that read it right
    std::string mode;                // the PNG's kind: "P" or "L", as Pillow names it
    std::string infoSays;            // a phrase pcx info gives
};

std::vector<OpensCase> OpensCases() {
    const auto lines = IndexLines();
    const std::string record = AsString(TrailingPalette(ColorPalette()));
    // Of the peers here, netpbm and ImageMagick find a palette with padding
    // after it (Pillow 9.4 shows such files grey, FFmpeg 5.1 writes no
    // image); Pillow and FFmpeg one with padding before it (netpbm refuses
    // such files, ImageMagick shows other colours).
    const std::vector<std::string> all = {"netpbm", "imagemagick", "pillow", "ffmpeg"};
    const std::vector<std::string> paddedAfter = {"netpbm", "imagemagick"};
    const std::vector<std::string> paddedBefore = {"pillow", "ffmpeg"};
    return {
        {"one 0x1A after the palette", AsString(PcxFile(EightBit(), lines)) + record + "\x1A", ColorPalette(), paddedAfter, "P",
         "not at the end: padding of 1 byte follows it"},
        {"zeros after the palette", AsString(PcxFile(EightBit(), lines)) + record + std::string(300, '\0'),
         ColorPalette(), paddedAfter, "P", "padding of 300 bytes follows it"},
        {"zeros between the data and the palette", AsString(PcxFile(EightBit(), lines)) + std::string(40, '\0') + record,
         ColorPalette(), paddedBefore, "P", "padding of 40 bytes lies between the image data"},
        // Past the padding the end is searched over, the record is the
        // first after the data.
        {"zeros after the palette, more than are searched",
         AsString(PcxFile(EightBit(), lines)) + record + std::string(2000, '\0'), ColorPalette(), paddedAfter, "P",
         "the first after the image data is used, at byte 177, with 2000 bytes after it"},
        {"a note after the palette", AsString(PcxFile(EightBit(), lines)) + record + "saved by a paint program\r\n",
         ColorPalette(), paddedAfter, "P", "the first after the image data is used, at byte 177, with 26 bytes after it"},
        // No peer here finds this one.
        {"zeros before the palette and a note after it",
         AsString(PcxFile(EightBit(), lines)) + std::string(40, '\0') + record + "saved by a paint program\r\n",
         ColorPalette(), {}, "P", "padding of 40 bytes lies between the image data"},
        {"grey ramp, paletteInfo 1", AsString(PcxFile(EightBit(1), lines)) + AsString(TrailingPalette(GreyRamp())), GreyRamp(),
         all, "L", "greyscale, 8 bits in 1 plane"},
        {"colours, paletteInfo 2", AsString(PcxFile(EightBit(2), lines)) + record, ColorPalette(), all, "P",
         "256 colours, 8 bits in 1 plane"},
    };
}

TEST(CliWildFiles, OpenAsThePeersThatReadThemRightShowThem) {
    TempDir dir;
    for (const OpensCase& c : OpensCases()) {
        SCOPED_TRACE(c.name);
        fs::path pcx = dir / "in.pcx";
        WriteFile(pcx, c.file);
        Rgb ours = ConvertedToRgb(pcx, dir);
        EXPECT_EQ(ours, Expected(c.palette));
        for (const std::string& peer : c.peers) {
            Rgb theirs;
            if (!PeerDecodes(peer, pcx, dir, &theirs)) {
                ADD_FAILURE() << peer << " did not decode the file";
                continue;
            }
            EXPECT_EQ(theirs, ours) << peer;
        }
        if (HavePillow()) {
            ASSERT_EQ(Pcx({"convert", pcx.string(), (dir / "out.png").string()}).exitCode, 0);
            RunResult r = RunProgram({kPython, "-c", "import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).mode)",
                                      (dir / "out.png").string()});
            EXPECT_EQ(r.out, c.mode + "\n");
        }
        EXPECT_NE(Info(pcx).find(c.infoSays), std::string::npos) << Info(pcx);
    }
}

// One index everywhere, as one run over the whole image (crossing every
// scanline's end, as some encoders write it) and as one run per scanline:
// both open alike, here and in the peers that carry runs over, and only the
// first has pcx info say so.
TEST(CliWildFiles, RunsAcrossScanlineEndsAreCarriedOverAndInfoSaysSo) {
    TempDir dir;
    const Palette palette = ColorPalette();
    const std::string record = AsString(TrailingPalette(palette));
    const std::string header = AsString(PcxHeader(EightBit(2)));
    const int total = 10 * kHeight;  // bytesPerLine 10
    std::string oneRun = header + std::string{(char)(0xC0 | total), 7} + record;
    std::string perLine = header;
    for (int y = 0; y < kHeight; y++) perLine += std::string{(char)(0xC0 | 10), 7};
    perLine += record;
    Rgb expected;
    expected.width = kWidth;
    expected.height = kHeight;
    for (int i = 0; i < kWidth * kHeight; i++)
        for (uint8_t channel : Channels(palette[7])) expected.px.push_back(channel);
    struct {
        const char* name;
        std::string file;
        bool carried;
    } cases[] = {{"one run over every scanline", oneRun, true}, {"one run per scanline", perLine, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path pcx = dir / "in.pcx";
        WriteFile(pcx, c.file);
        RunResult r = Pcx({"convert", pcx.string(), (dir / "ours.ppm").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("early"), std::string::npos) << r.err;
        Rgb ours;
        ASSERT_TRUE(ParsePnm(ReadFile(dir / "ours.ppm"), &ours));
        EXPECT_EQ(ours, expected);
        for (const std::string peer : {"netpbm", "imagemagick"}) {
            Rgb theirs;
            if (!PeerDecodes(peer, pcx, dir, &theirs)) {
                ADD_FAILURE() << peer << " did not decode the file";
                continue;
            }
            EXPECT_EQ(theirs, expected) << peer;
        }
        const std::string info = Info(pcx);
        EXPECT_EQ(info.find("1 run goes on past the end of a scanline; carried into the next one") != std::string::npos,
                  c.carried)
            << info;
    }
}

// ------------------------------------------------------------ refusals

TEST(CliWildFiles, RefusalsSayWhatIsWrongInFigures) {
    TempDir dir;
    std::string whole = AsString(PcxFile(EightBit(), IndexLines(), TrailingPalette(ColorPalette())));
    PcxFields wide;
    wide.bitsPerPixel = 1;
    wide.width = 40000;
    wide.height = 4;
    wide.bytesPerLine = 5000;
    struct Case {
        const char* name;
        std::string file;
        std::string says;
    } cases[] = {
        {"256 colours cut short before the palette", whole.substr(0, 128 + 20),
         "the file ends early, at byte 148, before its palette"},
        {"256 colours whole, with no record after the data", whole.substr(0, 177) + std::string(800, '\x55'),
         "the image data end at byte 177; no palette record follows"},
        {"a window 40000 pixels wide", AsString(PcxHeader(wide)) + std::string(100, '\0'),
         "the image is 40000 by 4 pixels; this reads at most 32767 in each direction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path pcx = dir / "in.pcx";
        WriteFile(pcx, c.file);
        RunResult r = Pcx({"convert", pcx.string(), (dir / "out.png").string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(Info(pcx).find(c.says), std::string::npos) << Info(pcx);
    }
}

// ------------------------------------------------------------ 32-bit files

// ImageMagick writes images with alpha as 8 bits in 4 planes; they open as
// RGB with alpha, and `--mode rgba` writes them again.
TEST(CliWildFiles, ThirtyTwoBitFilesKeepTheirAlpha) {
    if (!HaveTool("convert") || !HavePillow()) GTEST_SKIP() << "ImageMagick or Pillow is not installed";
    TempDir dir;
    fs::path src = dir / "src.png", pcx = dir / "magick.pcx";
    ASSERT_EQ(RunProgram({kPython, "-c",
                          "import sys\nfrom PIL import Image\nim=Image.new('RGBA',(13,5))\n"
                          "im.putdata([((x*40)%256,(y*60)%256,(x*y*9)%256,(x*20+y*50)%256) for y in range(5) for x in range(13)])\n"
                          "im.save(sys.argv[1])",
                          src.string()})
                  .exitCode,
              0);
    ASSERT_EQ(RunProgram({"convert", src.string(), pcx.string()}).exitCode, 0);
    std::string file = ReadFile(pcx);
    ASSERT_GT(file.size(), 128u);
    ASSERT_EQ((uint8_t)file[3], 8);
    ASSERT_EQ((uint8_t)file[65], 4) << "ImageMagick wrote no 32-bit file";

    auto pixels = [&](const fs::path& png) {
        return RunProgram({kPython, "-c", "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
                                          "print(list(im.convert('RGBA').getdata()))",
                           png.string()})
            .out;
    };
    RunResult r = Pcx({"convert", pcx.string(), (dir / "ours.png").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pixels(dir / "ours.png"), pixels(src));
    EXPECT_EQ(RunProgram({kPython, "-c", "import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).mode)",
                          (dir / "ours.png").string()})
                  .out,
              "RGBA\n");
    EXPECT_NE(Info(pcx).find("32-bit colour with alpha"), std::string::npos);

    // PAM keeps alpha; a file with no alpha says it drops it.
    r = Pcx({"convert", pcx.string(), (dir / "ours.pam").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(dir / "ours.pam").find("TUPLTYPE RGB_ALPHA"), std::string::npos);
    EXPECT_EQ(r.err.find("alpha"), std::string::npos) << r.err;
    r = Pcx({"convert", pcx.string(), (dir / "ours.ppm").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("the alpha channel is dropped"), std::string::npos) << r.err;

    // Saving: 24 bits unless asked, then 32 bits that ImageMagick reads back.
    r = Pcx({"convert", src.string(), (dir / "auto.pcx").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("the alpha channel is dropped"), std::string::npos) << r.err;
    EXPECT_EQ((uint8_t)ReadFile(dir / "auto.pcx")[65], 3);
    r = Pcx({"convert", src.string(), (dir / "rgba.pcx").string(), "--mode", "rgba"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ((uint8_t)ReadFile(dir / "rgba.pcx")[65], 4);
    ASSERT_EQ(RunProgram({"convert", (dir / "rgba.pcx").string(), (dir / "magick.png").string()}).exitCode, 0);
    EXPECT_EQ(pixels(dir / "magick.png"), pixels(src));
}

// ------------------------------------------------------------ CGA settings

using Colors = std::map<std::tuple<int, int, int>, int>;

Colors ColorsOf(const Rgb& image) {
    Colors colors;
    for (size_t i = 0; i + 2 < image.px.size(); i += 3) colors[{image.px[i], image.px[i + 1], image.px[i + 2]}]++;
    return colors;
}

// Each picture shows the colours its own text names, and no others.
TEST(CliWildFiles, CgaPicturesShowTheColorsTheirTextNames) {
    struct Case {
        const char* file;
        std::vector<std::tuple<int, int, int>> colors;
        const char* infoSays;
    } cases[] = {
        // Cyan, magenta, light grey (intensity off) on cyan.
        {"CGA_TST1.PCX", {{0, 170, 170}, {170, 0, 170}, {170, 170, 170}}, "background cyan, palette cyan, magenta"},
        // Light green, light red, yellow on dark blue.
        {"CGA_RGBI.PCX", {{0, 0, 170}, {85, 255, 85}, {255, 85, 85}, {255, 255, 85}}, "background blue"},
        // Light cyan, light magenta, white on black.
        {"CGA_FSD.PCX", {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}}, "background black"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path pcx = fs::path(PCX_CORPUS_DIR) / "cga" / c.file;
        Colors got = ColorsOf(ConvertedToRgb(pcx, dir));
        Colors want;
        for (const auto& color : c.colors) want[color] = got.count(color) ? got[color] : 0;
        EXPECT_EQ(got, want);
        for (const auto& [color, count] : want) EXPECT_GT(count, 0);
        EXPECT_NE(Info(pcx).find(c.infoSays), std::string::npos) << Info(pcx);
    }
    // The box at the foot of CGA_TST1 holds text in the background's own
    // colour: inside its frame there is one colour only.
    Rgb tst1 = ConvertedToRgb(fs::path(PCX_CORPUS_DIR) / "cga" / "CGA_TST1.PCX", dir);
    Colors box;
    for (int y = 172; y < 184; y++)
        for (int x = 30; x < 290; x++) {
            const uint8_t* p = &tst1.px[((size_t)y * tst1.width + x) * 3];
            box[{p[0], p[1], p[2]}]++;
        }
    EXPECT_EQ(box.size(), 1u);
}

// netpbm's four-colour files hold true colours, even at 320 x 200 with the
// size in the resolution fields: they keep them.
TEST(CliWildFiles, NetpbmFourColorFilesKeepTheirColors) {
    if (!HaveTool("ppmtopcx")) GTEST_SKIP() << "netpbm is not installed";
    const std::vector<std::vector<std::tuple<int, int, int>>> sets = {
        {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}},
        {{255, 255, 255}, {255, 0, 0}, {0, 0, 0}},
        {{19, 19, 19}, {200, 100, 0}, {0, 0, 0}, {5, 5, 5}},
        {{0, 0, 0}, {0, 0, 255}, {255, 255, 255}, {255, 0, 0}},
    };
    TempDir dir;
    for (const auto& set : sets) {
        Rgb src;
        src.width = 320;
        src.height = 200;
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) {
                auto [r, g, b] = set[(size_t)((x / 10 + y / 10) % (int)set.size())];
                src.px.insert(src.px.end(), {(uint8_t)r, (uint8_t)g, (uint8_t)b});
            }
        WriteFile(dir / "src.ppm", PpmBytes(src));
        RunResult r = RunProgram({"ppmtopcx", "-packed", (dir / "src.ppm").string()});
        ASSERT_EQ(r.exitCode, 0);
        ASSERT_EQ((uint8_t)r.out[3], 2) << "netpbm wrote no 2-bit file";
        WriteFile(dir / "net.pcx", r.out);
        EXPECT_EQ(ConvertedToRgb(dir / "net.pcx", dir), src);
    }
}

}  // namespace

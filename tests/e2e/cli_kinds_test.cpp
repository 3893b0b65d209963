// The command's netpbm kinds, PAM, colour reduction and misnamed inputs,
// checked through the built command and, where they are installed, netpbm's
// own tools.
#include "command_runner.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

// Each output ending (or --to) writes its kind, which netpbm's tools for
// that kind accept, with a note when the conversion loses something and a
// warning when --to and the name disagree.
TEST(CliKinds, EndingsAndToWriteTheirKind) {
    TempDir dir;
    WriteFile(dir / "rgb.ppm", PpmBytes(MakeImage(Kind::Rgb, 17, 5)));
    WriteFile(dir / "gray.pgm", PnmBytesOfKind(MakeImage(Kind::Gray, 17, 5), Kind::Gray));
    const struct {
        std::string input, output;
        std::vector<std::string> extra;
        std::string magic;
        std::string note;  // in standard error; empty: nothing said
        const char* checker;  // a netpbm tool that takes only this kind
    } cases[] = {
        {"rgb.ppm", "a.pgm", {}, "P5", "converted to greyscale: a PGM file holds grey images only", "pgmhist"},
        {"rgb.ppm", "a.pbm", {}, "P4", "reduced to black and white at a threshold of 50%", "pbmtoascii"},
        {"rgb.ppm", "a.pbm", {"--dither"}, "P4", "reduced to black and white with dithering", "pbmtoascii"},
        {"gray.pgm", "a.ppm", {}, "P6", "", "ppmhist"},
        {"gray.pgm", "a.pgm", {}, "P5", "", "pgmhist"},
        {"rgb.ppm", "a.ppm", {"--to", "pgm"}, "P5", "a.ppm: written as PGM, as --to says, though its name ends in .ppm",
         "pgmhist"},
        {"rgb.ppm", "a.pnm", {"--to", "pgm"}, "P5", "converted to greyscale", "pgmhist"},
        {"rgb.ppm", "a.pam", {}, "P7", "", "pamfile"},
    };
    for (const auto& c : cases) {
        std::string trace = c.input + " -> " + c.output;
        for (const auto& e : c.extra) trace += " " + e;
        SCOPED_TRACE(trace);
        fs::remove(dir / c.output);
        std::vector<std::string> args = {"convert", (dir / c.input).string(), (dir / c.output).string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = Pcx(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(dir / c.output).substr(0, 2), c.magic);
        if (c.note.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        }
        if (HaveTool(c.checker)) {
            RunResult check = RunProgram({c.checker, (dir / c.output).string()});
            EXPECT_EQ(check.exitCode, 0) << c.checker << ": " << check.err;
        }
    }
    // The grey values are the luma of the colours.
    ASSERT_EQ(Pcx({"convert", (dir / "rgb.ppm").string(), (dir / "luma.pgm").string()}).exitCode, 0);
    Rgb grey = ConvertedToRgb(dir / "luma.pgm", dir);
    Rgb rgb = MakeImage(Kind::Rgb, 17, 5);
    const uint8_t* p = &rgb.px[3 * 20];
    EXPECT_EQ(grey.px[3 * 20], (uint8_t)((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000));
}

// PAM in and out: our PAM files read back through netpbm with the source's
// pixels, for every kind, and pngtopam -alphapam's files open here.
TEST(CliKinds, PamRoundTripsThroughNetpbm) {
    if (!HaveTool("pamtopnm") || !HaveTool("pnmtopng") || !HaveTool("pngtopam"))
        GTEST_SKIP() << "netpbm is not installed";
    TempDir dir;
    for (Kind kind : {Kind::Bitmap, Kind::Gray, Kind::Indexed, Kind::Rgb}) {
        SCOPED_TRACE(KindName(kind));
        Rgb source = MakeImage(kind, 19, 7, 9);
        ASSERT_EQ(ConvertPnmToPcx(source, kind, dir / "in.pnm", dir / "in.pcx").exitCode, 0);
        // PCX -> PAM (ours) -> PNM (netpbm).
        ASSERT_EQ(Pcx({"convert", (dir / "in.pcx").string(), (dir / "out.pam").string()}).exitCode, 0);
        RunResult back = RunProgram({"pamtopnm", (dir / "out.pam").string()});
        ASSERT_EQ(back.exitCode, 0) << back.err;
        Rgb theirs;
        ASSERT_TRUE(ParsePnm(back.out, &theirs)) << back.out.substr(0, 20);
        EXPECT_EQ(Difference(source, theirs), "");
        // PNG -> PAM with alpha (netpbm) -> PCX (ours).
        WriteFile(dir / "in.ppm", PpmBytes(source));
        RunResult png = RunProgram({"pnmtopng", (dir / "in.ppm").string()});
        ASSERT_EQ(png.exitCode, 0);
        WriteFile(dir / "in.png", png.out);
        RunResult pam = RunProgram({"pngtopam", "-alphapam", (dir / "in.png").string()});
        ASSERT_EQ(pam.exitCode, 0) << pam.err;
        WriteFile(dir / "alpha.pam", pam.out);
        RunResult r = Pcx({"convert", (dir / "alpha.pam").string(), (dir / "alpha.pcx").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("the alpha channel is dropped"), std::string::npos) << r.err;
        EXPECT_EQ(Difference(source, ConvertedToRgb(dir / "alpha.pcx", dir)), "");
    }
    // A stream of two images: the first, with a warning.
    WriteFile(dir / "two.ppm", PpmBytes(MakeImage(Kind::Rgb, 4, 4)) + PpmBytes(MakeImage(Kind::Gray, 3, 3)));
    RunResult r = Pcx({"convert", (dir / "two.ppm").string(), (dir / "two.pcx").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("more than one image; only the first is converted"), std::string::npos) << r.err;
    EXPECT_EQ(Difference(MakeImage(Kind::Rgb, 4, 4), ConvertedToRgb(dir / "two.pcx", dir)), "");
    // Plain (ASCII) images as netpbm writes them, one or two of them, of each kind.
    if (!HaveTool("pnmtoplainpnm")) GTEST_SKIP() << "netpbm's pnmtoplainpnm is not installed";
    for (Kind kind : {Kind::Bitmap, Kind::Gray, Kind::Rgb}) {
        SCOPED_TRACE(KindName(kind));
        Rgb first = MakeImage(kind, 13, 5), second = MakeImage(kind, 7, 3);
        auto plain = [&](const Rgb& image) {
            WriteFile(dir / "binary.pnm", PnmBytesOfKind(image, kind));
            RunResult p = RunProgram({"pnmtoplainpnm", (dir / "binary.pnm").string()});
            EXPECT_EQ(p.exitCode, 0) << p.err;
            return p.out;
        };
        for (int images : {1, 2}) {
            WriteFile(dir / "plain.pnm", images == 1 ? plain(first) : plain(first) + plain(second));
            r = Pcx({"convert", (dir / "plain.pnm").string(), (dir / "plain.pcx").string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err.find("more than one image") != std::string::npos, images == 2) << r.err;
            EXPECT_EQ(Difference(first, ConvertedToRgb(dir / "plain.pcx", dir)), "");
        }
    }
}

// The samples after a PAM header; empty when there is no header.
std::string PamSamples(const std::string& pam) {
    size_t end = pam.find("ENDHDR\n");
    return pam.rfind("P7\n", 0) == 0 && end != std::string::npos ? pam.substr(end + 7) : std::string();
}

// Images with alpha, grey or colour, as netpbm writes them (pngtopam
// -alphapam) and as PNG: `--mode rgba` keeps alpha in a 32-bit file that
// reads back through our PAM and PNG writers, netpbm and ImageMagick with
// every sample; without it a 24-bit file is written, with a warning.
TEST(CliKinds, AlphaFromPamAndPngIsKeptInThirtyTwoBitFiles) {
    if (!HaveTool("pamtopng") || !HaveTool("pngtopam") || !HaveTool("pamfile")) GTEST_SKIP() << "netpbm is not installed";
    TempDir dir;
    const int width = 11, height = 4;
    for (int depth : {2, 4}) {
        const std::string tuple = depth == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA";
        SCOPED_TRACE(tuple);
        std::string samples, rgba, rgb;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Alpha runs from clear to opaque across the row.
                uint8_t alpha = (uint8_t)(x * 255 / (width - 1));
                uint8_t c[3] = {(uint8_t)(x * 23 + y * 40), (uint8_t)(200 - x * 9), (uint8_t)(y * 61 + 7)};
                if (depth == 2) c[1] = c[2] = c[0];
                samples.append(reinterpret_cast<const char*>(c), depth == 2 ? 1 : 3);
                samples += (char)alpha;
                rgb.append(reinterpret_cast<const char*>(c), 3);
                rgba.append(reinterpret_cast<const char*>(c), 3);
                rgba += (char)alpha;
            }
        WriteFile(dir / "src.pam", "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                                       "\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tuple +
                                       "\nENDHDR\n" + samples);
        RunResult png = RunProgram({"pamtopng", (dir / "src.pam").string()});
        ASSERT_EQ(png.exitCode, 0) << png.err;
        WriteFile(dir / "src.png", png.out);
        RunResult pam = RunProgram({"pngtopam", "-alphapam", (dir / "src.png").string()});
        ASSERT_EQ(pam.exitCode, 0) << pam.err;
        ASSERT_EQ(PamSamples(pam.out), samples) << "netpbm's own round trip";
        WriteFile(dir / "netpbm.pam", pam.out);

        for (const char* input : {"netpbm.pam", "src.png"}) {
            SCOPED_TRACE(input);
            fs::path pcx = dir / "rgba.pcx";
            RunResult r = Pcx({"convert", (dir / input).string(), pcx.string(), "--mode", "rgba"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ((uint8_t)ReadFile(pcx)[65], 4) << "a 32-bit file";
            // Back through our PAM writer, checked by netpbm.
            ASSERT_EQ(Pcx({"convert", pcx.string(), (dir / "back.pam").string()}).exitCode, 0);
            RunResult file = RunProgram({"pamfile", (dir / "back.pam").string()});
            EXPECT_NE(file.out.find("by 4 maxval 255"), std::string::npos) << file.out;
            EXPECT_NE(file.out.find("RGB_ALPHA"), std::string::npos) << file.out;
            EXPECT_TRUE(PamSamples(ReadFile(dir / "back.pam")) == rgba);
            // Through our PNG writer and netpbm's PNG reader.
            ASSERT_EQ(Pcx({"convert", pcx.string(), (dir / "back.png").string()}).exitCode, 0);
            RunResult fromPng = RunProgram({"pngtopam", "-alphapam", (dir / "back.png").string()});
            ASSERT_EQ(fromPng.exitCode, 0) << fromPng.err;
            EXPECT_TRUE(PamSamples(fromPng.out) == rgba);
            // ImageMagick reads the 32-bit file itself.
            if (HaveTool("convert")) {
                RunResult magick = RunProgram({"convert", pcx.string(), "-depth", "8", "rgba:-"});
                ASSERT_EQ(magick.exitCode, 0) << magick.err;
                EXPECT_TRUE(magick.out == rgba) << "ImageMagick: " << magick.out.size() << " bytes";
            }
            // Without --mode: the source's kind without alpha (greyscale from
            // grey), the colours kept, alpha dropped with a warning.
            r = Pcx({"convert", (dir / input).string(), (dir / "auto.pcx").string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const std::string written = depth == 2 ? "an 8-bit greyscale" : "a 24-bit";
            EXPECT_NE(r.err.find("the alpha channel is dropped: " + written + " PCX file is written"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ((uint8_t)ReadFile(dir / "auto.pcx")[65], depth == 2 ? 1 : 3);
            Rgb decoded = ConvertedToRgb(dir / "auto.pcx", dir);
            EXPECT_TRUE(std::string(decoded.px.begin(), decoded.px.end()) == rgb);
        }
    }
}

// A colour image (smooth in red and green, busy in blue) reduced to N
// colours: the file holds at most N, and the pixels stay close to their
// source (a palette chosen at random is about 85 off per channel).
TEST(CliKinds, ColorsReducesWithinErrorBounds) {
    TempDir dir;
    Rgb source = MakeImage(Kind::Rgb, 120, 80);
    WriteFile(dir / "in.ppm", PpmBytes(source));
    const struct {
        int colors;
        bool dither;
        double meanError;  // per channel
        int planes;        // of the PCX file written
    } cases[] = {{4, false, 50, 4}, {16, false, 32, 4}, {16, true, 36, 4}, {64, false, 20, 1}, {256, true, 12, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.colors) + (c.dither ? " dithered" : ""));
        std::vector<std::string> args = {"convert", (dir / "in.ppm").string(), (dir / "out.pcx").string(), "--colors",
                                         std::to_string(c.colors)};
        if (c.dither) args.push_back("--dither");
        RunResult r = Pcx(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");  // the number was asked for: no note
        std::string pcx = ReadFile(dir / "out.pcx");
        EXPECT_EQ((int)(uint8_t)pcx[65], c.planes);
        Rgb got = ConvertedToRgb(dir / "out.pcx", dir);
        ASSERT_EQ(got.px.size(), source.px.size());
        std::set<uint32_t> colors;
        double error = 0;
        for (size_t i = 0; i < got.px.size(); i += 3) {
            colors.insert((uint32_t)got.px[i] << 16 | got.px[i + 1] << 8 | got.px[i + 2]);
            for (int k = 0; k < 3; ++k) error += std::abs((int)got.px[i + k] - (int)source.px[i + k]);
        }
        EXPECT_LE((int)colors.size(), c.colors);
        EXPECT_GE((int)colors.size(), std::min(c.colors, 4));
        EXPECT_LE(error / (double)source.px.size(), c.meanError);
    }
    // --colors goes with indexed images only.
    RunResult r = Pcx({"convert", (dir / "in.ppm").string(), (dir / "x.pcx").string(), "--colors", "8", "--mode", "rgb"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--colors makes an indexed image"), std::string::npos) << r.err;
    for (const char* bad : {"1", "257", "x"}) {
        r = Pcx({"convert", (dir / "in.ppm").string(), (dir / "x.pcx").string(), "--colors", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
    }
}

// Black and white from grey: a threshold percentage, or dithering that
// keeps the shade.
TEST(CliKinds, BitmapThresholdAndDither) {
    TempDir dir;
    // A grey ramp across 64 columns.
    Rgb ramp{64, 16, std::vector<uint8_t>(64 * 16 * 3)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            for (int k = 0; k < 3; ++k) ramp.px[((size_t)y * 64 + x) * 3 + k] = (uint8_t)(x * 4);
    WriteFile(dir / "ramp.pgm", PnmBytesOfKind(ramp, Kind::Gray));
    auto blackShare = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"convert", (dir / "ramp.pgm").string(), (dir / "out.pcx").string(), "--mode",
                                         "bitmap"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = Pcx(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Rgb got = ConvertedToRgb(dir / "out.pcx", dir);
        size_t black = 0;
        for (size_t i = 0; i < got.px.size(); i += 3) black += got.px[i] == 0;
        return (double)black / (double)(got.px.size() / 3);
    };
    EXPECT_NEAR(blackShare({}), 0.5, 0.02);                        // below 128 of 252
    EXPECT_NEAR(blackShare({"--threshold", "25"}), 0.25, 0.02);    // below 64
    EXPECT_NEAR(blackShare({"--threshold", "75"}), 0.75, 0.02);    // below 191
    EXPECT_NEAR(blackShare({"--dither"}), 1.0 - 126.0 / 255.0, 0.05);  // the ramp's mean shade
    EXPECT_EQ(Pcx({"convert", (dir / "ramp.pgm").string(), (dir / "x.pcx").string(), "--threshold", "101"}).exitCode, 2);
}

// A file whose name says another format is read as what its first bytes
// show, with a note.
TEST(CliKinds, MisnamedInputsAreReadAsWhatTheyAre) {
    TempDir dir;
    Rgb source = MakeImage(Kind::Rgb, 9, 4);
    WriteFile(dir / "in.ppm", PpmBytes(source));
    ASSERT_EQ(Pcx({"convert", (dir / "in.ppm").string(), (dir / "real.pcx").string()}).exitCode, 0);
    ASSERT_EQ(Pcx({"convert", (dir / "in.ppm").string(), (dir / "real.png").string()}).exitCode, 0);
    fs::copy_file(dir / "real.pcx", dir / "pcx-named.png");
    fs::copy_file(dir / "real.png", dir / "png-named.pcx");
    fs::copy_file(dir / "in.ppm", dir / "ppm-named.png");
    const std::pair<std::string, std::string> cases[] = {
        {"pcx-named.png", "is a PCX file, though its name says PNG"},
        {"png-named.pcx", "is a PNG file, though its name says PCX"},
        {"ppm-named.png", "is a PPM file, though its name says PNG"},
    };
    for (const auto& [name, note] : cases) {
        SCOPED_TRACE(name);
        fs::path out = dir / "out.ppm";
        fs::remove(out);
        RunResult r = Pcx({"convert", (dir / name).string(), out.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
        Rgb got;
        ASSERT_TRUE(ParsePnm(ReadFile(out), &got));
        EXPECT_EQ(Difference(source, got), "");
    }
}

}  // namespace

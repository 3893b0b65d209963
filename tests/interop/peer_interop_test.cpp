// Interop with other PCX implementations: files that netpbm, ImageMagick,
// Pillow and FFmpeg write must open with `pcx convert` showing the source's
// pixels (or, where the peer itself changes them, the pixels of the peer's
// own decoding), and files `pcx convert` writes must open in each of them
// with the source's pixels. A test skips when its peer is not installed.
#include "command_runner.h"
#include "peer_tools.h"

#include <functional>
#include <iostream>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

// ------------------------------------------------------------ peers write, pcx reads

struct PeerWriteCase {
    std::string name;  // for the test's name
    std::string peer;
    Kind kind;
    int colors;
    // Compare with the peer's decoding instead of the source, where the
    // peer alters pixels (dithering to a fixed palette).
    bool againstPeerDecoding;
    int minWidth;  // narrower images are left out where the peer writes them wrong
    // Writes out.pcx from src.pnm; returns the peer's result.
    std::function<RunResult(const fs::path& src, const fs::path& out)> write;
};

RunResult NetpbmWrite(const std::vector<std::string>& options, const fs::path& src, const fs::path& out) {
    std::vector<std::string> args = {"ppmtopcx"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = RunProgram(args, ReadFile(src));
    if (r.exitCode == 0) WriteFile(out, r.out);
    return r;
}

RunResult MagickWrite(const std::vector<std::string>& options, const fs::path& src, const fs::path& out) {
    std::vector<std::string> args = {ImageMagick(), src.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("PCX:" + out.string());
    return RunProgram(args);
}

RunResult PillowWrite(const std::string& mode, const fs::path& src, const fs::path& out) {
    std::string convert = mode == "P" ? ".convert('P', palette=Image.ADAPTIVE, colors=256)"
                                      : ".convert('" + mode + "')";
    if (mode == "P") {
        // Exact for images of up to 256 colours: a palette built from the colours.
        return Pillow("im=Image.open('" + src.string() + "').convert('RGB')\n"
                      "cols=sorted(set(im.getdata()))\n"
                      "p=Image.new('P', im.size)\n"
                      "p.putpalette([c for col in cols for c in col])\n"
                      "idx={c:i for i,c in enumerate(cols)}\n"
                      "p.putdata([idx[c] for c in im.getdata()])\n"
                      "p.save('" + out.string() + "')\n");
    }
    return Pillow("Image.open('" + src.string() + "')" + convert + ".save('" + out.string() + "')");
}

RunResult FfmpegWrite(const std::string& pixFmt, const fs::path& src, const fs::path& out) {
    return Ffmpeg({"-i", src.string(), "-c:v", "pcx", "-pix_fmt", pixFmt, "-f", "image2", out.string()});
}

std::vector<PeerWriteCase> PeerWriteCases() {
    using V = std::vector<std::string>;
    auto netpbm = [](V o) { return [o](const fs::path& s, const fs::path& d) { return NetpbmWrite(o, s, d); }; };
    auto magick = [](V o) { return [o](const fs::path& s, const fs::path& d) { return MagickWrite(o, s, d); }; };
    auto pillow = [](std::string m) { return [m](const fs::path& s, const fs::path& d) { return PillowWrite(m, s, d); }; };
    auto ffmpeg = [](std::string f) { return [f](const fs::path& s, const fs::path& d) { return FfmpegWrite(f, s, d); }; };
    // A 1-bit single-plane file opens as a black and white bitmap whatever
    // its header palette says, so the two-colour cases start from black and
    // white. Pillow writes 24-bit files one pixel wide with rows of 4 bytes
    // instead of 6, so its RGB case starts at width 2.
    return {
        {"NetpbmDefault256", "netpbm", Kind::Indexed, 200, false, 1, netpbm({})},
        {"NetpbmDefault16", "netpbm", Kind::Indexed, 16, false, 1, netpbm({})},
        {"Netpbm24bit", "netpbm", Kind::Rgb, 0, false, 1, netpbm({"-24bit"})},
        {"Netpbm8bit", "netpbm", Kind::Indexed, 16, false, 1, netpbm({"-8bit"})},
        {"NetpbmPacked2", "netpbm", Kind::Bitmap, 2, false, 1, netpbm({"-packed"})},
        {"NetpbmPacked4", "netpbm", Kind::Indexed, 4, false, 1, netpbm({"-packed"})},
        {"NetpbmPacked16", "netpbm", Kind::Indexed, 16, false, 1, netpbm({"-packed"})},
        {"NetpbmPlanes1", "netpbm", Kind::Bitmap, 2, false, 1, netpbm({"-planes=1"})},
        {"NetpbmPlanes2", "netpbm", Kind::Indexed, 4, false, 1, netpbm({"-planes=2"})},
        {"NetpbmPlanes3", "netpbm", Kind::Indexed, 8, false, 1, netpbm({"-planes=3"})},
        {"NetpbmPlanes4", "netpbm", Kind::Indexed, 16, false, 1, netpbm({"-planes=4"})},
        {"MagickRgb", "imagemagick", Kind::Rgb, 0, false, 1, magick({})},
        {"MagickPalette", "imagemagick", Kind::Indexed, 100, false, 1, magick({"-type", "palette"})},
        {"MagickGray", "imagemagick", Kind::Gray, 0, false, 1, magick({"-type", "grayscale"})},
        {"MagickMonochrome", "imagemagick", Kind::Rgb, 0, true, 1, magick({"-monochrome"})},
        {"PillowBitmap", "pillow", Kind::Bitmap, 2, false, 1, pillow("1")},
        {"PillowGray", "pillow", Kind::Gray, 0, false, 1, pillow("L")},
        {"PillowPalette", "pillow", Kind::Indexed, 150, false, 1, pillow("P")},
        {"PillowRgb", "pillow", Kind::Rgb, 0, false, 2, pillow("RGB")},
        {"FfmpegRgb24", "ffmpeg", Kind::Rgb, 0, false, 1, ffmpeg("rgb24")},
        {"FfmpegGray", "ffmpeg", Kind::Gray, 0, false, 1, ffmpeg("gray")},
        {"FfmpegMonob", "ffmpeg", Kind::Bitmap, 2, false, 1, ffmpeg("monob")},
        {"FfmpegPal8", "ffmpeg", Kind::Rgb, 0, true, 1, ffmpeg("pal8")},
    };
}

class PeerWrites : public ::testing::TestWithParam<PeerWriteCase> {};

TEST_P(PeerWrites, PcxOpensWithTheSourcePixels) {
    const PeerWriteCase& c = GetParam();
    if (!Available(c.peer)) GTEST_SKIP() << c.peer << " is not installed";
    TempDir dir;
    const std::pair<int, int> sizes[] = {{1, 5}, {2, 5}, {3, 5}, {17, 5}, {101, 5}, {64, 1}, {300, 400}};
    for (auto [width, height] : sizes) {
        if (width < c.minWidth || (height > 100 && c.kind != Kind::Rgb && c.kind != Kind::Indexed)) continue;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Rgb source = MakeImage(c.kind, width, height, c.colors);
        fs::path src = dir / "src.pnm", pcx = dir / "peer.pcx", dec = dir / "ours.pnm";
        WriteFile(src, PnmBytesOfKind(source, c.kind));
        RunResult w = c.write(src, pcx);
        ASSERT_EQ(w.exitCode, 0) << c.peer << ": " << w.err;
        RunResult r = Pcx({"convert", pcx.string(), dec.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        Rgb ours;
        ASSERT_TRUE(ParsePnm(ReadFile(dec), &ours));
        Rgb want = source;
        if (c.againstPeerDecoding) {
            ASSERT_EQ(PeerDecode(c.peer, pcx, dir, &want), "");
        }
        ASSERT_EQ(Difference(want, ours), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerWrites, ::testing::ValuesIn(PeerWriteCases()),
                         [](const ::testing::TestParamInfo<PeerWriteCase>& info) { return info.param.name; });

// ------------------------------------------------------------ pcx writes, peers read

struct OurWriteCase {
    Kind kind;
    int colors;
};

std::string OurWriteName(const OurWriteCase& c) { return std::string(KindName(c.kind)) + std::to_string(c.colors); }

// Files the peer is known to misread although the others read them right.
std::string KnownPeerFault(const std::string& peer, const std::string& pcx, int width) {
    int bits = (uint8_t)pcx[3], planes = (uint8_t)pcx[65];
    // It shows 1-bit files inverted, netpbm's own among them.
    if (peer == "imagemagick" && bits == 1 && planes == 1) return "ImageMagick inverts 1-bit files";
    // It misreads 24-bit files 1 or 3 pixels wide, whose plane lines are
    // padded to an even length (its own too); from 5 pixels on it reads the
    // padding right.
    if (peer == "pillow" && bits == 8 && planes == 3 && (width == 1 || width == 3))
        return "Pillow misreads 24-bit files 1 or 3 pixels wide";
    return {};
}

class PeerReads : public ::testing::TestWithParam<std::tuple<std::string, OurWriteCase>> {};

TEST_P(PeerReads, FilesWeWriteOpenWithTheSourcePixels) {
    const auto& [peer, c] = GetParam();
    if (!Available(peer)) GTEST_SKIP() << peer << " is not installed";
    TempDir dir;
    std::string skipped;
    int compared = 0;
    // Narrow and odd widths, one row, and tall enough to span several chunks.
    const std::pair<int, int> sizes[] = {{1, 6}, {2, 6}, {3, 6}, {5, 6}, {17, 6}, {101, 6}, {64, 1}, {300, 400}};
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Rgb source = MakeImage(c.kind, width, height, c.colors);
        fs::path src = dir / "src.pnm", pcx = dir / "ours.pcx";
        RunResult r = ConvertPnmToPcx(source, c.kind, src, pcx);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (std::string why = KnownPeerFault(peer, ReadFile(pcx), width); !why.empty()) {
            skipped += "width " + std::to_string(width) + ": " + why + "\n";
            continue;
        }
        Rgb theirs;
        ASSERT_EQ(PeerDecode(peer, pcx, dir, &theirs), "");
        ASSERT_EQ(Difference(source, theirs), "");
        compared++;
    }
    if (compared == 0) GTEST_SKIP() << skipped;
    if (!skipped.empty()) std::cout << "left out: " << skipped;
}

const OurWriteCase kOurCases[] = {
    {Kind::Bitmap, 2},   {Kind::Gray, 256},    {Kind::Indexed, 2},   {Kind::Indexed, 4}, {Kind::Indexed, 8},
    {Kind::Indexed, 16}, {Kind::Indexed, 17}, {Kind::Indexed, 256}, {Kind::Rgb, 0},
};

INSTANTIATE_TEST_SUITE_P(Peers, PeerReads,
                         ::testing::Combine(::testing::Values("netpbm", "imagemagick", "pillow", "ffmpeg"),
                                            ::testing::ValuesIn(kOurCases)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + OurWriteName(std::get<1>(info.param));
                         });

}  // namespace

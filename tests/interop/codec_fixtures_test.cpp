// Small files that other writers make and that every reader should agree
// on: scanlines stored uncompressed (encoding 0), runs that go on past the
// end of a scanline into the next, and a last run that goes on past the
// last row (its rest is dropped, with no warning). Each is made here in every kind, with
// the image it must show, and opened by `pcx convert` and by the peers that
// read it right.
#include "command_runner.h"
#include "pcx_builder.h"
#include "peer_tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct FileKind {
    const char* name;
    int bits, planes;
};

const FileKind kKinds[] = {
    {"bitmap", 1, 1}, {"16color", 1, 4}, {"256color", 8, 1}, {"gray", 8, 1}, {"rgb", 8, 3},
};

// The color of palette entry i (16 or 256 entries).
uint8_t Channel(int i, int c) { return (uint8_t)(i * (37 + 60 * c) + 11 * c); }

// An image of broad stripes, so that runs are long and cross the ends of
// scanlines, and of a few single pixels, so that literals occur too: the
// value of each pixel (0/1, 0..15, 0..255) and its RGB colour.
struct Picture {
    int width, height;
    std::vector<int> value;  // per pixel; for RGB, per pixel and channel
    Rgb rgb;
};

Picture Paint(const FileKind& k, const std::string& kindName, int width, int height) {
    Picture p{width, height, {}, Rgb{width, height, std::vector<uint8_t>((size_t)width * height * 3)}};
    int channels = kindName == "rgb" ? 3 : 1;
    int levels = k.bits == 1 ? 1 << k.planes : 256;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            for (int c = 0; c < channels; c++) {
                int stripe = (y * width + x) / 23;  // stripes run across row ends
                int v = (stripe * 5 + c * 3 + ((x * 7 + y) % 19 == 0 ? 1 : 0)) % levels;
                if (kindName == "256color" || kindName == "gray" || kindName == "rgb") v = (v * 71 + 200) % 256;
                p.value.push_back(v);
                uint8_t* o = &p.rgb.px[((size_t)y * width + x) * 3];
                if (kindName == "bitmap") {
                    o[0] = o[1] = o[2] = v ? 255 : 0;
                } else if (kindName == "gray") {
                    o[0] = o[1] = o[2] = (uint8_t)v;
                } else if (kindName == "rgb") {
                    o[c] = (uint8_t)v;
                } else {
                    for (int ch = 0; ch < 3; ch++) o[ch] = Channel(v, ch);
                }
            }
        }
    }
    return p;
}

// The picture's scanlines, one after the other, as the file stores them
// before encoding: plane parts of bytesPerLine bytes.
Bytes Scanlines(const FileKind& k, const Picture& p, int bytesPerLine) {
    Bytes out;
    int channels = k.bits == 8 ? k.planes : 1;
    for (int y = 0; y < p.height; y++) {
        for (int plane = 0; plane < k.planes; plane++) {
            Bytes part((size_t)bytesPerLine, 0);
            for (int x = 0; x < p.width; x++) {
                int v = p.value[((size_t)y * p.width + x) * channels + (k.bits == 8 ? plane : 0)];
                if (k.bits == 8) {
                    part[(size_t)x] = (uint8_t)v;
                } else if ((v >> plane) & 1) {
                    part[(size_t)x / 8] |= (uint8_t)(0x80 >> (x % 8));
                }
            }
            out.insert(out.end(), part.begin(), part.end());
        }
    }
    return out;
}

// The run-length scheme over the whole data section at once, so runs go on
// across plane parts and scanline ends wherever equal bytes meet; with
// longLast the last bytes go out as a run of 63, most of it past the end.
Bytes RunLengthAcrossLines(const Bytes& data, bool longLast) {
    Bytes out;
    for (size_t i = 0; i < data.size();) {
        size_t r = 1;
        while (i + r < data.size() && data[i + r] == data[i] && r < 63) r++;
        if (longLast && i + r == data.size()) {
            out.push_back(0xFF);
        } else if (r > 1 || data[i] >= 0xC0) {
            out.push_back((uint8_t)(0xC0 | r));
        }
        out.push_back(data[i]);
        i += r;
    }
    return out;
}

// How the data section is stored.
enum class Storage {
    kRaw,               // encoding 0
    kRunsAcrossLines,   // runs go on across scanline ends
    kRunPastLastRow,    // and the last run goes on past the last row
};

hostkit::Color PaletteColor(int i) { return {Channel(i, 0), Channel(i, 1), Channel(i, 2)}; }

Bytes MakeFile(const FileKind& k, const std::string& kindName, const Picture& p, Storage storage) {
    const bool raw = storage == Storage::kRaw;
    PcxFields f;
    f.encoding = raw ? 0 : 1;
    f.bitsPerPixel = (uint8_t)k.bits;
    f.planeCount = (uint8_t)k.planes;
    f.width = p.width;
    f.height = p.height;
    f.bytesPerLine = EvenLineBytes(p.width, k.bits);
    f.paletteInfo = kindName == "gray" ? 2 : 1;
    // A bitmap's header palette says black and white, as its writers put it.
    for (int i = 0; i < 16; i++) {
        uint8_t level = i == 1 ? 255 : 0;
        f.colorMap[(size_t)i] = kindName == "bitmap" ? hostkit::Color{level, level, level} : PaletteColor(i);
    }
    Bytes file = PcxHeader(f);
    Bytes data = Scanlines(k, p, f.bytesPerLine);
    Bytes body = raw ? data : RunLengthAcrossLines(data, storage == Storage::kRunPastLastRow);
    file.insert(file.end(), body.begin(), body.end());
    if (k.bits == 8 && k.planes == 1) {
        std::array<hostkit::Color, 256> palette;
        for (int i = 0; i < 256; i++)
            palette[(size_t)i] = kindName == "gray" ? hostkit::Color{(uint8_t)i, (uint8_t)i, (uint8_t)i} : PaletteColor(i);
        Bytes record = TrailingPalette(palette);
        file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}

struct FixtureCase {
    Storage storage;
    FileKind kind;
    std::vector<std::string> peers;  // the peers that read this case right
};

std::string CaseName(const testing::TestParamInfo<FixtureCase>& info) {
    const char* storage[] = {"Uncompressed_", "RunsAcrossLines_", "RunPastLastRow_"};
    return std::string(storage[(int)info.param.storage]) + info.param.kind.name;
}

std::vector<FixtureCase> Cases() {
    std::vector<FixtureCase> cases;
    for (const FileKind& k : kKinds) {
        // ImageMagick inverts every 1-bit file (its own too), so it is left
        // out for bitmaps.
        bool bitmap = std::string(k.name) == "bitmap";
        std::vector<std::string> uncompressed = {"ffmpeg"}, runs = {"netpbm"};
        if (!bitmap) {
            uncompressed.push_back("imagemagick");
            runs.push_back("imagemagick");
        }
        cases.push_back({Storage::kRaw, k, uncompressed});
        cases.push_back({Storage::kRunsAcrossLines, k, runs});
        cases.push_back({Storage::kRunPastLastRow, k, runs});
    }
    return cases;
}

class CodecFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(CodecFixtures, OpenAsTheirWritersMeant) {
    const FixtureCase& c = GetParam();
    TempDir dir;
    for (int width : {1, 7, 16, 33}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        Picture picture = Paint(c.kind, c.kind.name, width, 5);
        fs::path pcx = dir / "fixture.pcx";
        Bytes file = MakeFile(c.kind, c.kind.name, picture, c.storage);
        WriteFile(pcx, std::string(file.begin(), file.end()));

        fs::path ppm = dir / "ours.ppm";
        RunResult r = Pcx({"convert", pcx.string(), ppm.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no warning: the data are complete";
        Rgb ours;
        ASSERT_TRUE(ParsePnm(ReadFile(ppm), &ours));
        EXPECT_EQ(Difference(picture.rgb, ours), "");

        for (const std::string& peer : c.peers) {
            if (!Available(peer)) {
                std::cout << "[ skipped  ] " << peer << " is not installed\n";
                continue;
            }
            Rgb theirs;
            ASSERT_EQ(PeerDecode(peer, pcx, dir, &theirs), "");
            EXPECT_EQ(Difference(picture.rgb, theirs), "") << peer << " reads it otherwise";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, CodecFixtures, testing::ValuesIn(Cases()), CaseName);

}  // namespace

// Palette images through the command keep the file's indices both ways:
// index i of a PCX file is index i of the palette PNG written from it, and
// the reverse, as Pillow reads the files. A PNG that uses at most 16
// colours of a larger palette becomes a 16-colour PCX file.
#include "command_runner.h"
#include "pcx_builder.h"

#include <sstream>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

const char kPython[] = "/usr/bin/python3";

// The pixel indices of a palette image as Pillow reads it, row by row, and
// its mode; empty when Pillow failed.
std::vector<int> PillowIndices(const fs::path& file, std::string* mode = nullptr) {
    RunResult r = RunProgram({kPython, "-c",
                              "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\nprint(im.mode)\n"
                              "print(' '.join(str(v) for v in im.getdata()))",
                              file.string()});
    if (r.exitCode != 0) return {};
    std::istringstream in(r.out);
    std::string m;
    in >> m;
    if (mode) *mode = m;
    std::vector<int> v;
    for (int x; in >> x;) v.push_back(x);
    return v;
}

constexpr int kWidth = 21, kHeight = 3;

int FileIndex(int x, int y, int values) { return (x * 7 + y * 5 + x / 4) % values; }

std::vector<int> ExpectedIndices(int values) {
    std::vector<int> v;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) v.push_back(FileIndex(x, y, values));
    return v;
}

// A hand-made file of a palette kind: each plane line packs the bits of
// every pixel's index, plane k holding bit k for the one-bit kinds.
std::string PaletteKindFile(int bits, int planes) {
    PcxFields h;
    h.bitsPerPixel = (uint8_t)bits;
    h.planeCount = (uint8_t)planes;
    h.width = kWidth;
    h.height = kHeight;
    h.version = 5;
    // Plane lines of just the pixels' bytes, as Pillow expects them.
    h.bytesPerLine = bits == 1 ? (kWidth + 7) / 8 : EvenLineBytes(kWidth, bits);
    for (int i = 0; i < 16; i++) h.colorMap[(size_t)i] = {(uint8_t)(i * 15 + 1), (uint8_t)(i * 15 + 6), (uint8_t)(i * 15 + 11)};
    int values = 1 << (bits * planes);
    int lineBytes = h.bytesPerLine;
    std::vector<std::vector<uint8_t>> lines;
    for (int y = 0; y < kHeight; y++) {
        std::vector<uint8_t> line((size_t)lineBytes * (size_t)planes, 0);
        for (int x = 0; x < kWidth; x++) {
            int f = FileIndex(x, y, values);
            if (bits == 8) {
                line[(size_t)x] = (uint8_t)f;
            } else if (bits == 1) {
                for (int p = 0; p < planes; p++)
                    if ((f >> p) & 1) line[(size_t)(p * lineBytes + x / 8)] |= (uint8_t)(0x80 >> (x % 8));
            } else {
                int perByte = 8 / bits;
                line[(size_t)(x / perByte)] |= (uint8_t)(f << (8 - bits * (x % perByte + 1)));
            }
        }
        lines.push_back(line);
    }
    std::vector<uint8_t> tail;
    if (bits == 8) {
        std::array<hostkit::Color, 256> palette{};
        for (int i = 0; i < 256; i++) palette[(size_t)i] = {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 3)};
        tail = TrailingPalette(palette);
    }
    return AsString(PcxFile(h, lines, tail));
}

TEST(CliPaletteIndices, PngFromAPcxFileHoldsTheFilesIndices) {
    if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
    struct Kind {
        const char* name;
        int bits, planes;
    } kinds[] = {{"256 colours", 8, 1}, {"16 colours in 4 planes", 1, 4}, {"8 colours in 3 planes", 1, 3},
                 {"4 colours in 2 planes", 1, 2}, {"4 colours, 2 bits", 2, 1}};
    TempDir dir;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        WriteFile(dir / "in.pcx", PaletteKindFile(k.bits, k.planes));
        RunResult r = Pcx({"convert", (dir / "in.pcx").string(), (dir / "out.png").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string mode;
        std::vector<int> got = PillowIndices(dir / "out.png", &mode);
        EXPECT_EQ(mode, "P");
        EXPECT_EQ(got, ExpectedIndices(1 << (k.bits * k.planes)));
        // Pillow reads the 256- and 16-colour files itself: the same indices.
        if (k.bits == 8 || k.planes == 4) {
            EXPECT_EQ(PillowIndices(dir / "in.pcx"), got);
        }
    }
}

// Palette PNGs written by Pillow with 256 entries: the kind of PCX file
// follows the indices in use, and Pillow reads the PCX file's indices back
// as the PNG's, whether the mode is left to the command or asked for.
TEST(CliPaletteIndices, PcxFromAPngHoldsThePngsIndices) {
    if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
    struct Case {
        const char* name;
        int used;     // indices 0 to used - 1 appear
        int planes;   // of the PCX file written
    } cases[] = {{"16 of 256 in use", 16, 4}, {"9 of 256 in use", 9, 4}, {"200 of 256 in use", 200, 1}};
    TempDir dir;
    for (const Case& c : cases) {
        for (const char* mode : {"auto", "indexed"}) {
            SCOPED_TRACE(std::string(c.name) + ", --mode " + mode);
            std::string script =
                "import sys\nfrom PIL import Image\nw,h=" + std::to_string(kWidth) + "," + std::to_string(kHeight) +
                "\nim=Image.new('P',(w,h))\nim.putpalette([(i*37+v*11)%256 for i in range(256) for v in range(3)])\n"
                "im.putdata([((x*7+y*5+x//4)*13)%" + std::to_string(c.used) + " for y in range(h) for x in range(w)])\n"
                "im.save(sys.argv[1])";
            ASSERT_EQ(RunProgram({kPython, "-c", script, (dir / "in.png").string()}).exitCode, 0);
            RunResult r = Pcx({"convert", (dir / "in.png").string(), (dir / "out.pcx").string(), "--mode", mode});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::string pcx = ReadFile(dir / "out.pcx");
            ASSERT_GT(pcx.size(), 128u);
            EXPECT_EQ((uint8_t)pcx[65], c.planes);
            std::vector<int> png = PillowIndices(dir / "in.png");
            ASSERT_FALSE(png.empty());
            EXPECT_EQ(PillowIndices(dir / "out.pcx"), png);
        }
    }
}

}  // namespace

// The command's guard against decompression bombs: a PCX header of a few
// bytes can claim a billion pixels of filler. Images of more pixels than
// --max-pixels (a hundred million by default) are refused before any row
// is decoded, in words that name the option; the option raises the limit.
#include "command_runner.h"
#include "pcx_builder.h"

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

// A greyscale PCX header claiming width x height, with a few data bytes.
std::string ClaimingHeader(int width, int height) {
    PcxFields f;
    f.version = 4;
    f.width = width;
    f.height = height;
    int even = EvenLineBytes(width, 8);
    f.bytesPerLine = even > 0x7FFF ? 0x7FFF : even;  // bytesPerLine is signed
    f.paletteInfo = 2;
    f.hDpi = f.vDpi = 0;
    return AsString(PcxHeader(f)) + std::string(10, '\x01');
}

TEST(CliPixelLimit, HeaderClaimingTooManyPixelsIsRefusedInWords) {
    TempDir dir;
    WriteFile(dir / "bomb.pcx", ClaimingHeader(32767, 32767));
    RunResult r = Pcx({"convert", (dir / "bomb.pcx").string(), (dir / "out.pgm").string(), "-q"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("--max-pixels"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"bomb.pcx"}) << "nothing written";
}

TEST(CliPixelLimit, TheOptionLowersAndRaisesTheLimit) {
    TempDir dir;
    WriteFile(dir / "big.pcx", ClaimingHeader(2000, 1000));
    RunResult low = Pcx({"convert", (dir / "big.pcx").string(), (dir / "a.pgm").string(), "-q", "--max-pixels",
                         "1999999"});
    EXPECT_EQ(low.exitCode, 1) << low.err;
    EXPECT_NE(low.err.find("2000 x 1000"), std::string::npos) << low.err;
    EXPECT_FALSE(fs::exists(dir / "a.pgm"));
    RunResult enough = Pcx({"convert", (dir / "big.pcx").string(), (dir / "b.pgm").string(), "-q",
                            "--max-pixels=2000000"});
    EXPECT_EQ(enough.exitCode, 0) << enough.err;
    EXPECT_TRUE(fs::exists(dir / "b.pgm"));
}

TEST(CliPixelLimit, AppliesToEveryInputFormat) {
    TempDir dir;
    Rgb image;
    image.width = 300;
    image.height = 200;
    image.px.assign(300 * 200 * 3, 77);
    WriteFile(dir / "in.ppm", PpmBytes(image));
    RunResult r = Pcx({"convert", (dir / "in.ppm").string(), (dir / "out.pcx").string(), "-q", "--max-pixels",
                       "59999"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("--max-pixels"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.pcx"));
    EXPECT_EQ(Pcx({"convert", (dir / "in.ppm").string(), (dir / "out.pcx").string(), "-q", "--max-pixels",
                   "60000"}).exitCode, 0);
}

TEST(CliPixelLimit, BadValuesAreUsageErrors) {
    for (const char* bad : {"", "-5", "lots", "12x"}) {
        RunResult r = Pcx({"convert", "a.pcx", "b.png", "--max-pixels", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("--max-pixels"), std::string::npos) << r.err;
    }
}

}  // namespace

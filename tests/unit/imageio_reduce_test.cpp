// Reductions of the image I/O library: the kind a netpbm format holds
// (with the notes that say what was lost), black and white by threshold and
// by dithering, colour reduction with a quantiser, and the warnings of the
// netpbm reader (several images in one file).
#include "image_memory.h"
#include "imageio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using hostkit::Color;
using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;
namespace fs = std::filesystem;
using namespace std::string_literals;

fs::path TempPath(const std::string& name) {
    return fs::temp_directory_path() / ("pcx-reduce-" + std::to_string(getpid()) + "-" + name);
}

ImageInfo Info(ImageMode mode, int width, int height) {
    ImageInfo info;
    info.mode = mode;
    info.width = width;
    info.height = height;
    return info;
}

std::string ReadBytes(const fs::path& path) {
    std::string bytes(fs::file_size(path), '\0');
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A smooth colour image: red across, green down, blue mixed; thousands of
// colours.
std::vector<uint8_t> Gradient(int width, int height) {
    std::vector<uint8_t> px;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            px.insert(px.end(), {(uint8_t)(x * 255 / (width - 1)), (uint8_t)(y * 255 / (height - 1)),
                                 (uint8_t)((x + y) * 255 / (width + height - 2))});
    return px;
}

// Each image written as a format of one kind: the file's magic, its data,
// and the note a lossy conversion gives.
TEST(FormatKinds, EachEndingWritesItsKindAndSaysWhatIsLost) {
    ImageInfo rgb = Info(ImageMode::RGB, 3, 1);
    const std::vector<uint8_t> rgbPx = {255, 255, 255, 0, 255, 0, 10, 10, 10};  // lumas 255, 150, 10
    ImageInfo gray = Info(ImageMode::Gray, 3, 1);
    const std::vector<uint8_t> grayPx = {200, 100, 0};
    ImageInfo bits = Info(ImageMode::Bitmap, 3, 1);
    const std::vector<uint8_t> bitsPx = {0x40};  // white, black, white
    // Indexed, with a palette of greys and with one colour among them.
    ImageInfo greys = Info(ImageMode::Indexed, 3, 1);
    greys.paletteSize = 3;
    greys.palette[0] = {200, 200, 200};
    greys.palette[1] = {100, 100, 100};
    greys.palette[2] = {0, 0, 0};
    ImageInfo colors = greys;
    colors.palette[1] = {0, 255, 0};  // luma 150
    const std::vector<uint8_t> indexPx = {0, 1, 2};
    struct Case {
        const char* name;
        imageio::Format format;
        const ImageInfo* info;
        const std::vector<uint8_t>* px;
        std::string header;
        std::string data;
        std::string note;  // empty: none
    } cases[] = {
        {"RGB as PGM", imageio::Format::Pgm, &rgb, &rgbPx, "P5\n3 1\n255\n", ("\xFF\x96\x0A"s),
         "converted to greyscale: a PGM file holds grey images only"},
        {"grey palette as PGM", imageio::Format::Pgm, &greys, &indexPx, "P5\n3 1\n255\n", ("\xC8\x64\x00"s), ""},
        {"colour palette as PGM", imageio::Format::Pgm, &colors, &indexPx, "P5\n3 1\n255\n", ("\xC8\x96\x00"s),
         "converted to greyscale: a PGM file holds grey images only"},
        {"RGB as PBM", imageio::Format::Pbm, &rgb, &rgbPx, "P4\n3 1\n", ("\x20"s),
         "reduced to black and white at a threshold of 50%: a PBM file holds bitmaps only"},
        {"grey as PBM", imageio::Format::Pbm, &gray, &grayPx, "P4\n3 1\n", ("\x60"s),
         "reduced to black and white at a threshold of 50%: a PBM file holds bitmaps only"},
        {"grey as PPM", imageio::Format::Ppm, &gray, &grayPx, "P6\n3 1\n255\n",
         ("\xC8\xC8\xC8\x64\x64\x64\x00\x00\x00"s), ""},
        {"bitmap as PGM", imageio::Format::Pgm, &bits, &bitsPx, "P5\n3 1\n255\n", ("\xFF\x00\xFF"s), ""},
        {"bitmap as PNM stays PBM", imageio::Format::Pnm, &bits, &bitsPx, "P4\n3 1\n", ("\x40"s), ""},
        {"grey as PGM as it is", imageio::Format::Pgm, &gray, &grayPx, "P5\n3 1\n255\n", ("\xC8\x64\x00"s),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = TempPath("kind.out");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        imageio::Warnings notes;
        auto sink = imageio::NewWriter(c.format, f, {}, &notes);
        ASSERT_TRUE(sink->Begin(*c.info).ok());
        ASSERT_TRUE(sink->WriteRows(c.px->data(), hostkit::RowBytes(*c.info), 1).ok());
        ASSERT_TRUE(sink->End().ok());
        std::fclose(f);
        EXPECT_EQ(ReadBytes(path), c.header + c.data);
        EXPECT_EQ(notes, c.note.empty() ? imageio::Warnings{} : imageio::Warnings{c.note});
        fs::remove(path);
    }
}

TEST(BitmapReduction, ThresholdIsAPercentageOfWhite) {
    // A grey ramp 0, 32, ..., 224 and 255.
    ImageInfo gray = Info(ImageMode::Gray, 9, 1);
    std::vector<uint8_t> ramp = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    const std::pair<int, std::vector<uint8_t>> cases[] = {
        {50, {0xF0, 0x00}},   // below 128 is black
        {25, {0xC0, 0x00}},   // below 64
        {0, {0x00, 0x00}},    // nothing is black
        {100, {0xFF, 0x00}},  // all but white
    };
    for (const auto& [threshold, want] : cases) {
        imageio::Reduction r;
        r.threshold = threshold;
        Status status;
        auto bitmap = imageio::ConvertMode(Memory(gray, ramp), ImageMode::Bitmap, &status, r);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(ReadAll(*bitmap), want) << threshold;
    }
}

TEST(BitmapReduction, DitheringKeepsTheShadeOfEachArea) {
    // Bands of five greys, each 40 pixels wide and 40 rows high: the share
    // of black pixels in each band follows its grey, where a threshold
    // makes each band all black or all white.
    const int band = 40, bands = 5, width = band * bands, height = 40;
    ImageInfo gray = Info(ImageMode::Gray, width, height);
    std::vector<uint8_t> px((size_t)width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) px[(size_t)y * width + x] = (uint8_t)(x / band * 255 / (bands - 1));
    imageio::Reduction r;
    r.dither = true;
    Status status;
    auto bitmap = imageio::ConvertMode(Memory(gray, px), ImageMode::Bitmap, &status, r);
    ASSERT_TRUE(bitmap);
    std::vector<uint8_t> bits = ReadAll(*bitmap);
    size_t rowBytes = hostkit::RowBytes(bitmap->Info());
    for (int b = 0; b < bands; ++b) {
        int black = 0;
        for (int y = 0; y < height; ++y)
            for (int x = b * band; x < (b + 1) * band; ++x) black += (bits[(size_t)y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        double want = 1.0 - (double)(b * 255 / (bands - 1)) / 255.0;
        EXPECT_NEAR((double)black / (band * height), want, 0.03) << "band " << b;
    }
    // A second pass gives the same pixels: the error starts afresh.
    ASSERT_TRUE(bitmap->Rewind().ok());
    EXPECT_EQ(ReadAll(*bitmap), bits);
}

struct QuantizeCase {
    int colors;
    bool dither;
    double maxMeanError;  // per pixel and channel, 0..255
    double maxShift;      // of the image's mean colour, per channel
};

class Quantize : public ::testing::TestWithParam<QuantizeCase> {};

TEST_P(Quantize, UsesAtMostTheColorsAskedAndStaysClose) {
    if (!BuiltQuantizer()) GTEST_SKIP() << "built without the colour quantiser";
    const QuantizeCase c = GetParam();
    const int width = 96, height = 64;
    ImageInfo rgb = Info(ImageMode::RGB, width, height);
    std::vector<uint8_t> px = Gradient(width, height);
    imageio::Reduction r;
    r.colors = c.colors;
    r.dither = c.dither;
    r.quantizer = BuiltQuantizer();
    Status status;
    imageio::Warnings notes;
    auto indexed = imageio::ConvertMode(Memory(rgb, px), ImageMode::Indexed, &status, r, &notes);
    ASSERT_TRUE(indexed) << status.message;
    EXPECT_TRUE(notes.empty());  // the number was asked for
    const ImageInfo& info = indexed->Info();
    EXPECT_EQ(info.mode, ImageMode::Indexed);
    EXPECT_LE(info.paletteSize, c.colors);
    EXPECT_GE(info.paletteSize, 2);
    std::vector<uint8_t> indices = ReadAll(*indexed);
    std::set<int> used;
    double error = 0;
    double meanWant[3] = {}, meanGot[3] = {};
    for (size_t i = 0; i < indices.size(); ++i) {
        ASSERT_LT(indices[i], info.paletteSize);
        used.insert(indices[i]);
        const Color& got = info.palette[indices[i]];
        const uint8_t* want = &px[3 * i];
        const int g[3] = {got.r, got.g, got.b};
        for (int k = 0; k < 3; ++k) {
            error += std::abs(g[k] - want[k]);
            meanWant[k] += want[k];
            meanGot[k] += g[k];
        }
    }
    error /= (double)indices.size() * 3;
    EXPECT_LE(error, c.maxMeanError);
    // Most of the palette is used, and the image's overall colour is kept.
    EXPECT_GE((int)used.size(), info.paletteSize * 3 / 4);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(meanGot[k] / (double)indices.size(), meanWant[k] / (double)indices.size(), c.maxShift);
    // The rows are the same when read again, as the two passes of a save do.
    ASSERT_TRUE(indexed->Rewind().ok());
    EXPECT_EQ(ReadAll(*indexed), indices);
}

// Error bounds a good quantiser meets easily on a smooth gradient (a
// uniform palette of the same size: about 255 / (2 * cbrt(N)) / 2 per
// channel); two colours without dithering cannot keep the mean.
INSTANTIATE_TEST_SUITE_P(Colors, Quantize,
                         ::testing::Values(QuantizeCase{2, false, 64, 16}, QuantizeCase{16, false, 16, 4},
                                           QuantizeCase{16, true, 20, 4}, QuantizeCase{64, false, 8, 4},
                                           QuantizeCase{256, true, 6, 4}),
                         [](const auto& info) {
                             return std::to_string(info.param.colors) + (info.param.dither ? "Dithered" : "Plain");
                         });

TEST(Quantize, FewEnoughColorsStayExact) {
    // Five colours asked to fit in eight: the image's own, in order of
    // appearance, whatever the quantiser would choose.
    ImageInfo rgb = Info(ImageMode::RGB, 5, 2);
    std::vector<uint8_t> px = {1, 2, 3, 9, 9, 9, 200, 0, 0, 0, 200, 0, 0, 0, 200,
                               0, 0, 200, 1, 2, 3, 9, 9, 9, 200, 0, 0, 0, 200, 0};
    imageio::Reduction r;
    r.colors = 8;
    r.dither = true;
    r.quantizer = BuiltQuantizer();
    Status status;
    auto indexed = imageio::ConvertMode(Memory(rgb, px), ImageMode::Indexed, &status, r);
    ASSERT_TRUE(indexed) << status.message;
    EXPECT_EQ(indexed->Info().paletteSize, 5);
    EXPECT_EQ(ReadAll(*indexed), (std::vector<uint8_t>{0, 1, 2, 3, 4, 4, 0, 1, 2, 3}));
    EXPECT_EQ(indexed->Info().palette[2], (Color{200, 0, 0}));
}

TEST(Quantize, AnIndexedImageWithMoreColorsThanAskedIsReduced) {
    if (!BuiltQuantizer()) GTEST_SKIP() << "built without the colour quantiser";
    // 64 greys in a palette, asked for 4.
    ImageInfo pal = Info(ImageMode::Indexed, 64, 4);
    pal.paletteSize = 64;
    for (int i = 0; i < 64; ++i) pal.palette[i] = {(uint8_t)(i * 4), (uint8_t)(i * 4), (uint8_t)(i * 4)};
    std::vector<uint8_t> px;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; ++x) px.push_back((uint8_t)x);
    imageio::Reduction r;
    r.colors = 4;
    r.quantizer = BuiltQuantizer();
    Status status;
    auto indexed = imageio::ConvertMode(Memory(pal, px), ImageMode::Indexed, &status, r);
    ASSERT_TRUE(indexed) << status.message;
    EXPECT_LE(indexed->Info().paletteSize, 4);
    std::vector<uint8_t> got = ReadAll(*indexed);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(indexed->Info().palette[got[i]].r, pal.palette[px[i]].r, 48) << i;
}

TEST(NetpbmReader, WarnsOfImagesAfterTheFirst) {
    const std::string ppm = ("P6\n1 1\n255\n\x01\x02\x03"s);
    const std::string pam = ("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                                        "\x01\x02\x03\x80"s);
    const std::string plainPpm = "P3\n# one pixel\n1 1\n255\n1 2\n3\n";
    const std::string plainPgm = "P2 3 1 9 0 9 3\n";
    const std::string plainPbm = "P1\n5 1\n10110";
    const std::string many = "the file holds more than one image; only the first is converted";
    const std::vector<uint8_t> rgb = {1, 2, 3};
    const struct {
        const char* name;
        std::string bytes;
        imageio::Warnings warnings;
        std::vector<uint8_t> rows;
    } cases[] = {
        {"one image", ppm, {}, rgb},
        {"one image and a newline", ppm + "\n", {}, rgb},
        {"two images", ppm + ppm, {many}, rgb},
        {"two images with a newline between", ppm + "\n" + ppm, {many}, rgb},
        {"other bytes after the image", ppm + "trailing bytes", {}, rgb},
        {"alpha kept, no warning", pam, {}, {1, 2, 3, 0x80}},
        {"alpha, twice", pam + pam, {many}, {1, 2, 3, 0x80}},
        {"one plain PPM", plainPpm, {}, rgb},
        {"one plain PPM and a comment", plainPpm + "# the end\n", {}, rgb},
        {"two plain PPMs", plainPpm + plainPpm, {many}, rgb},
        {"a plain PPM, then a binary one", plainPpm + ppm, {many}, rgb},
        {"two plain PGMs on one line", "P2 3 1 9 0 9 3 " + plainPgm, {many}, {0, 255, 85}},
        {"one plain PGM", plainPgm, {}, {0, 255, 85}},
        {"two plain PBMs, bits run together", plainPbm + plainPbm, {many}, {0xB0}},
        {"one plain PBM", plainPbm + "\n", {}, {0xB0}},
        {"a plain PBM and other bytes", plainPbm + " Pixels", {}, {0xB0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = TempPath("warn.pnm");
        WriteBytes(path, c.bytes);
        Status status;
        imageio::Warnings warnings;
        auto source = imageio::OpenReader(imageio::Format::Pnm, path.string(), &status, &warnings);
        ASSERT_TRUE(source) << status.message;
        EXPECT_EQ(warnings, c.warnings);
        std::vector<uint8_t> got = ReadAll(*source);
        if (source->Info().mode == ImageMode::Bitmap) got.back() &= (uint8_t)(0xFF00 >> (source->Info().width % 8));
        EXPECT_EQ(got, c.rows);
        fs::remove(path);
    }
}

}  // namespace

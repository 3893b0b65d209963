// The PNG and PNM readers and writers and the mode conversions of the image
// I/O library. Test files are written here with libpng directly, or spelled
// out byte by byte, so the expectations do not come from the code under test.
#include "image_memory.h"
#include "imageio.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using hostkit::ImageMode;
using hostkit::Status;
namespace fs = std::filesystem;
using namespace std::string_literals;

// The process id in the name keeps test processes that run side by side out of each other's files.
// Within one process a name gives the same path each time, so tests reuse one in a loop: the
// writers open it truncating, and the file is removed once its bytes have been checked.
fs::path TempPath(const std::string& name) {
    return fs::temp_directory_path() / ("pcx-imageio-" + std::to_string(getpid()) + "-" + name);
}

// Binary mode, so that no byte is translated and the contents can be compared exactly. A file that
// cannot be opened gives an empty string, not an error, which is why a test comparing two files
// with each other also checks that they are not empty.
std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ------------------------------------------------------------ PNG fixtures

struct PngCase {
    // Used in the temporary file's name and, through the generator given to
    // INSTANTIATE_TEST_SUITE_P, as the name of the test itself, so it must be unique among the
    // cases and hold only letters, digits and underscores.
    const char* name;
    int colorType;
    // Bits per sample, as PNG counts them: 1, 2, 4, 8 or 16. For a palette image it also fixes the
    // palette's length, 1 << depth entries.
    int depth;
    bool interlaced;
    ImageMode mode;      // what the reader should make of it
    bool warns;          // a palette's transparency dropped
};

// Sample s of pixel (x, y) for a channel: spreads over the depth's range.
unsigned Sample(int x, int y, int channel, int depth) {
    // The modulus keeps a sample within its depth, so for a palette image it is also a valid index
    // into the 1 << depth entries written. At depth 4, pixel (2, 1) of channel 1 gives 10 + 3 + 7
    // = 20, which wraps to 4. Writer and expectation both call this function, so changing the
    // formula keeps them in step.
    unsigned max = (1u << depth) - 1;
    return (unsigned)(x * 5 + y * 3 + channel * 7) % (max + 1);
}

// Writes a PNG of the fixture with libpng; every sample from Sample().
void WritePng(const fs::path& path, const PngCase& fixture, int width, int height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given above, libpng reports a failure by jumping back to this point,
    // from whichever call below failed. ADD_FAILURE records it without leaving the function, so
    // the structures and the file are still released before the return.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng failed writing the fixture";
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, fixture.depth, fixture.colorType,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    // Entry i is (i, 255 - i, 3i mod 256). The reader test checks entry 1 against (1, 254, 3), so
    // the two must change together.
    for (int i = 0; i < 256; ++i) palette[i] = {(png_byte)i, (png_byte)(255 - i), (png_byte)(i * 3)};
    // Only as many entries are written as the depth can address, 16 at depth 4, and the reader is
    // expected to report that same number as its palette size.
    if (fixture.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 1 << fixture.depth);
    if (fixture.warns && fixture.colorType == PNG_COLOR_TYPE_PALETTE) {
        // One alpha value is enough: it makes index 0 transparent, and PNG takes the entries
        // without a value as opaque. The reader must then drop the transparency with a warning and
        // still give the plain indices.
        png_byte alpha[1] = {0};
        png_set_tRNS(png, info, alpha, 1, nullptr);
    }
    // PNG keeps the resolution in whole pixels per metre: 11811 * 0.0254 is 299.9994, so the test
    // compares the dpi with a tolerance rather than for equality.
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);  // 300 dpi
    png_write_info(png, info);
    // Both figures come from the header set above, so png_set_IHDR has to run first. At depths
    // below 8 a row is rounded up to whole bytes: three grey pixels at depth 4 are 12 bits and
    // take 2 bytes.
    int channels = png_get_channels(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    // The rows start at zero because samples narrower than a byte are ORed into them below.
    std::vector<std::vector<png_byte>> rows((size_t)height, std::vector<png_byte>(rowBytes, 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                unsigned v = Sample(x, y, c, fixture.depth);
                // Position of the sample in the row, in bits, counted from the most significant
                // bit of the first byte.
                size_t bit = ((size_t)x * channels + c) * fixture.depth;
                png_byte* row = rows[(size_t)y].data();
                if (fixture.depth == 16) {
                    // PNG stores 16-bit samples with the high byte first.
                    row[bit / 8] = (png_byte)(v >> 8);
                    row[bit / 8 + 1] = (png_byte)v;
                } else {
                    // Packs from the left. At depth 2 with one channel, pixel 1 starts at bit 2
                    // and is shifted by 8 - 2 - 2 = 4, while pixel 3 starts at bit 6 and is not
                    // shifted. At depth 8 the shift is 0 and the sample fills its byte.
                    row[bit / 8] |= (png_byte)(v << (8 - fixture.depth - bit % 8));
                }
            }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    // Given the whole image at once, libpng makes the interlacing passes itself, so the same call
    // serves interlaced and plain fixtures. The pointers lead into rows, which must stay alive and
    // unmoved until the call returns.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The canonical row the reader must give for row y of a WritePng image.
std::vector<uint8_t> ExpectedRow(const PngCase& fixture, int width, int y) {
    // A 16-bit sample is rounded to the nearest of 0 to 255: 32768 gives (32768 * 255 + 32767) /
    // 65535 = 128. The smaller depths need no rounding, because their largest values 1, 3, 15 and
    // 255 all divide 255: at depth 4 a sample of 5 gives 85.
    auto scale = [&](unsigned v) { return (uint8_t)(fixture.depth == 16 ? (v * 255 + 32767) / 65535 : v * 255 / ((1u << fixture.depth) - 1)); };
    std::vector<uint8_t> row;
    switch (fixture.mode) {
        case ImageMode::Bitmap:
            row.assign((size_t)(width + 7) / 8, 0);
            // A canonical bitmap has 1 for black, the opposite of a PNG grey sample, so the zero
            // samples set bits, leftmost pixel in the highest bit. In row 0 at width 3 the samples
            // are 0, 1, 0, which gives 0xA0.
            for (int x = 0; x < width; ++x)
                if (Sample(x, y, 0, 1) == 0) row[(size_t)x / 8] |= (uint8_t)(0x80 >> (x % 8));  // 0 is black
            break;
        case ImageMode::Gray:
            for (int x = 0; x < width; ++x) row.push_back(scale(Sample(x, y, 0, fixture.depth)));
            break;
        case ImageMode::Indexed:
            // An index is not brightness, so it is widened to a byte without scaling: index 9 of a
            // 16-colour file stays 9.
            for (int x = 0; x < width; ++x) row.push_back((uint8_t)Sample(x, y, 0, fixture.depth));
            break;
        case ImageMode::RGB:
        case ImageMode::RGBA: {
            // Grey with alpha: the grey sample repeated, then alpha.
            const int grayAlpha[4] = {0, 0, 0, 1}, inOrder[4] = {0, 1, 2, 3};
            // Says which file channel each output channel is taken from. A grey and alpha file has
            // two channels, and the pattern 0, 0, 0, 1 spreads the grey over red, green and blue
            // and puts the alpha last. Other files are taken in order, and for RGB the fourth
            // entry is not reached.
            const int* from = fixture.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? grayAlpha : inOrder;
            int channels = fixture.mode == ImageMode::RGBA ? 4 : 3;
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c) row.push_back(scale(Sample(x, y, from[c], fixture.depth)));
            break;
        }
    }
    return row;
}

// Carries no state of its own. It gives the parametrised test below a suite name, to which the
// list of cases is then attached.
class PngReaderKinds : public ::testing::TestWithParam<PngCase> {};

// Writes each fixture with libpng, opens it through the library and compares the rows with values
// worked out from Sample(). Widths 1 and 3 stay inside one bitmap byte and 17 spills a single
// pixel into a third byte. Nine rows go past the 8 by 8 pattern of interlacing, and at width 1
// some interlacing passes hold no pixels at all.
TEST_P(PngReaderKinds, GivesCanonicalRowsTwice) {
    const PngCase& fixture = GetParam();
    for (int width : {1, 3, 17}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const int height = 9;
        fs::path path = TempPath(std::string(fixture.name) + ".png");
        WritePng(path, fixture, width, height);
        Status status;
        imageio::Warnings warnings;
        auto source = imageio::OpenReader(imageio::Format::Png, path.string(), &status, &warnings);
        ASSERT_TRUE(source) << status.message;
        const hostkit::ImageInfo& info = source->Info();
        EXPECT_EQ(info.mode, fixture.mode);
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);
        EXPECT_NEAR(info.dpiX, 300, 0.1);
        // Checks both directions: the palette file with transparency must warn, and every other
        // kind must open without a word.
        EXPECT_EQ(warnings.empty(), !fixture.warns);
        if (fixture.mode == ImageMode::Indexed) {
            EXPECT_EQ(info.paletteSize, 1 << fixture.depth);
            EXPECT_EQ(info.palette[1], (hostkit::Color{1, 254, 3}));
        }
        size_t rowBytes = hostkit::RowBytes(info);
        // Twice, with a rewind between: a save reads its source once per pass.
        for (int pass = 0; pass < 2; ++pass) {
            // Room for four rows at a stride two bytes wider than the row: 4 * (rowBytes + 2) is
            // rowBytes * 4 + 8. A reader that ignored the stride would put the second row two
            // bytes early and fail the comparison.
            std::vector<uint8_t> rows(rowBytes * 4 + 8, 0xEE);
            for (int y = 0; y < height;) {
                // Nine rows are asked for as 4, 4 and 1, so the last request is smaller than the
                // buffer and must not reach past the image.
                int n = std::min(4, height - y);
                ASSERT_TRUE(source->ReadRows(rows.data(), rowBytes + 2, n).ok());
                for (int k = 0; k < n; ++k) {
                    std::vector<uint8_t> got(rows.begin() + (long)(k * (rowBytes + 2)),
                                             rows.begin() + (long)(k * (rowBytes + 2) + rowBytes));
                    std::vector<uint8_t> want = ExpectedRow(fixture, width, y + k);
                    // Keeps only the pixels' own bits of the last byte. At width 17 one pixel is
                    // left over, and 0xFF00 >> 1 has the low byte 0x80; at width 3 the mask is
                    // 0xE0. The test for a remainder matters, since a width divisible by 8 would
                    // give the mask 0 and wipe a full byte.
                    if (fixture.mode == ImageMode::Bitmap && width % 8)  // bits past the width are free
                        got.back() &= (uint8_t)(0xFF00 >> (width % 8)), want.back() &= (uint8_t)(0xFF00 >> (width % 8));
                    ASSERT_EQ(got, want) << "row " << y + k << " pass " << pass;
                }
                y += n;
            }
            // The refusal must not spoil the source: the rewind that follows has to succeed, and
            // the next pass has to give the same rows again.
            EXPECT_FALSE(source->ReadRows(rows.data(), rowBytes, 1).ok());  // no row after the last
            ASSERT_TRUE(source->Rewind().ok());
        }
        fs::remove(path);
    }
}

// One-bit grey is expected as a bitmap, deeper grey as Gray, palette images as Indexed at any
// depth, and grey with alpha as RGBA. The lambda names each test after its case, so a failure
// shows the kind instead of a number.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, PngReaderKinds,
    ::testing::Values(PngCase{"gray1", PNG_COLOR_TYPE_GRAY, 1, false, ImageMode::Bitmap, false},
                      PngCase{"gray2", PNG_COLOR_TYPE_GRAY, 2, false, ImageMode::Gray, false},
                      PngCase{"gray4", PNG_COLOR_TYPE_GRAY, 4, false, ImageMode::Gray, false},
                      PngCase{"gray8", PNG_COLOR_TYPE_GRAY, 8, false, ImageMode::Gray, false},
                      PngCase{"gray16", PNG_COLOR_TYPE_GRAY, 16, false, ImageMode::Gray, false},
                      PngCase{"gray8i", PNG_COLOR_TYPE_GRAY, 8, true, ImageMode::Gray, false},
                      PngCase{"gray1i", PNG_COLOR_TYPE_GRAY, 1, true, ImageMode::Bitmap, false},
                      PngCase{"pal1", PNG_COLOR_TYPE_PALETTE, 1, false, ImageMode::Indexed, false},
                      PngCase{"pal2", PNG_COLOR_TYPE_PALETTE, 2, false, ImageMode::Indexed, false},
                      PngCase{"pal4", PNG_COLOR_TYPE_PALETTE, 4, false, ImageMode::Indexed, false},
                      PngCase{"pal8", PNG_COLOR_TYPE_PALETTE, 8, false, ImageMode::Indexed, false},
                      PngCase{"pal4i", PNG_COLOR_TYPE_PALETTE, 4, true, ImageMode::Indexed, false},
                      PngCase{"pal8trns", PNG_COLOR_TYPE_PALETTE, 8, false, ImageMode::Indexed, true},
                      PngCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, ImageMode::RGB, false},
                      PngCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, false, ImageMode::RGB, false},
                      PngCase{"rgb8i", PNG_COLOR_TYPE_RGB, 8, true, ImageMode::RGB, false},
                      PngCase{"rgba8", PNG_COLOR_TYPE_RGBA, 8, false, ImageMode::RGBA, false},
                      PngCase{"rgba16", PNG_COLOR_TYPE_RGBA, 16, false, ImageMode::RGBA, false},
                      PngCase{"graya8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, ImageMode::RGBA, false},
                      PngCase{"graya16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, ImageMode::RGBA, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PngReader, RefusesWhatIsNotPngAndDamagedData) {
    fs::path path = TempPath("bad.png");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("GIF89a not a png", f);
        std::fclose(f);
    }
    Status status;
    // A refused file gives a null source and a status in words. A caller that does not want
    // warnings passes null for them.
    EXPECT_FALSE(imageio::OpenReader(imageio::Format::Png, path.string(), &status, nullptr));
    EXPECT_EQ(status.message, "not a PNG file");

    // A good file cut inside its image data: the header opens, a row fails.
    PngCase fixture{"cut", PNG_COLOR_TYPE_RGB, 8, false, ImageMode::RGB, false};
    WritePng(path, fixture, 64, 64);
    // Half the length keeps the header at the front intact and loses the end of the compressed
    // data, so opening succeeds and the damage shows up only when rows are read.
    fs::resize_file(path, fs::file_size(path) / 2);
    auto source = imageio::OpenReader(imageio::Format::Png, path.string(), &status, nullptr);
    ASSERT_TRUE(source) << status.message;
    std::vector<uint8_t> rows(64 * 3 * 64);
    // Asks for all 64 rows in one call, so the cut is reached whichever row it falls in.
    Status read = source->ReadRows(rows.data(), 64 * 3, 64);
    EXPECT_FALSE(read.ok());
    EXPECT_NE(read.message.find("damaged PNG file"), std::string::npos) << read.message;
    fs::remove(path);
}

// ------------------------------------------------------------ writers, round trip

hostkit::ImageInfo InfoOf(ImageMode mode, int width, int height) {
    // The metadata most tests below start from. The five palette entries are (50i, 200 - i, 7),
    // and the conversion tests spell out results that rest on them, such as (200, 196, 7) for
    // index 4 and a luma of 118 for entry 0. Changing the palette or the resolution here means
    // changing those expectations as well.
    hostkit::ImageInfo info;
    info.mode = mode;
    info.width = width;
    info.height = height;
    info.dpiX = info.dpiY = 150;
    if (mode == ImageMode::Indexed) {
        info.paletteSize = 5;
        for (int i = 0; i < 5; ++i) info.palette[i] = {(uint8_t)(i * 50), (uint8_t)(200 - i), 7};
    }
    return info;
}

std::vector<uint8_t> Pixels(const hostkit::ImageInfo& info) {
    std::vector<uint8_t> px(hostkit::RowBytes(info) * (size_t)info.height);
    // Multiplying by 37 alone would repeat every 256 bytes; adding i / 7 shifts the pattern along,
    // so misplaced rows are unlikely to look right.
    for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 37 + i / 7);
    // Brings each byte into the range 0 to 4, because InfoOf gives an indexed image just five
    // colours.
    if (info.mode == ImageMode::Indexed)
        for (auto& p : px) p %= 5;
    // Clears the bits past the width in each row's last byte, so that whole rows can be compared.
    // At width 17 a row has 3 bytes, and the last keeps only its top bit. The round trip clears
    // the same bits in what it reads back.
    if (info.mode == ImageMode::Bitmap && info.width % 8) {
        size_t rb = hostkit::RowBytes(info);
        for (size_t r = 0; r < (size_t)info.height; ++r) px[r * rb + rb - 1] &= (uint8_t)(0xFF00 >> (info.width % 8));
    }
    return px;
}

struct WriterCase {
    imageio::Format format;
    ImageMode mode;
    std::string magic;  // PNM magic, or PNG IHDR depth and colour type as "d/t"
};

// Writes an image, looks at the raw bytes to see which flavour was chosen, then reads the file
// back. The look at the bytes is needed because a file of another flavour could still give the
// right pixels: a grey image stored as RGB, for example.
TEST(ImageWriters, RoundTripEveryModeWithTheRightFlavour) {
    const WriterCase cases[] = {
        {imageio::Format::Png, ImageMode::Bitmap, "1/0"},  {imageio::Format::Png, ImageMode::Gray, "8/0"},
        {imageio::Format::Png, ImageMode::Indexed, "8/3"}, {imageio::Format::Png, ImageMode::RGB, "8/2"},
        {imageio::Format::Pnm, ImageMode::Bitmap, "P4"},   {imageio::Format::Pnm, ImageMode::Gray, "P5"},
        {imageio::Format::Pnm, ImageMode::Indexed, "P6"},  {imageio::Format::Pnm, ImageMode::RGB, "P6"},
        {imageio::Format::Pbm, ImageMode::Bitmap, "P4"},   {imageio::Format::Pgm, ImageMode::Gray, "P5"},
        {imageio::Format::Ppm, ImageMode::Indexed, "P6"},  {imageio::Format::Ppm, ImageMode::RGB, "P6"},
        {imageio::Format::Pam, ImageMode::Bitmap, "P7"},   {imageio::Format::Pam, ImageMode::Gray, "P7"},
        {imageio::Format::Pam, ImageMode::Indexed, "P7"},  {imageio::Format::Pam, ImageMode::RGB, "P7"},
    };
    for (const WriterCase& c : cases) {
        for (int width : {1, 2, 3, 17, 101}) {
            SCOPED_TRACE(std::string(imageio::FormatName(c.format)) + " " + imageio::ModeName(c.mode) + " " +
                         std::to_string(width));
            hostkit::ImageInfo info = InfoOf(c.mode, width, 7);
            std::vector<uint8_t> px = Pixels(info);
            fs::path path = TempPath("w.out");
            std::FILE* f = std::fopen(path.c_str(), "w+b");
            auto sink = imageio::NewWriter(c.format, f);
            ASSERT_TRUE(sink->Begin(info).ok());
            size_t rb = hostkit::RowBytes(info);
            // The seven rows arrive in two calls, 3 and then 4, so the writer has to carry its
            // position from one to the next.
            ASSERT_TRUE(sink->WriteRows(px.data(), rb, 3).ok());
            ASSERT_TRUE(sink->WriteRows(px.data() + 3 * rb, rb, 4).ok());
            ASSERT_TRUE(sink->End().ok());
            // The test opened the stream and closes it itself, after End. Closing flushes what
            // stdio still holds, so the file may be read by name only after this.
            std::fclose(f);
            std::string bytes = FileBytes(path);
            // In a PNG the signature takes 8 bytes, the first chunk's length and type 8, and the
            // width and height 8 more, which puts the bit depth at offset 24 and the colour type
            // at 25. The netpbm formats show their flavour in the first two characters.
            std::string flavour = c.format == imageio::Format::Png
                                      ? std::to_string((uint8_t)bytes[24]) + "/" + std::to_string((uint8_t)bytes[25])
                                      : bytes.substr(0, 2);
            EXPECT_EQ(flavour, c.magic);

            Status status;
            auto source = imageio::OpenReader(c.format, path.string(), &status, nullptr);
            ASSERT_TRUE(source) << status.message;
            // PNM has no palettes: indexed images come back as RGB.
            hostkit::ImageInfo back = source->Info();
            // Sized from what the reader reports and not from what was written, because an indexed
            // image returns from PNM with three bytes a pixel.
            std::vector<uint8_t> got(hostkit::RowBytes(back) * 7);
            ASSERT_TRUE(source->ReadRows(got.data(), hostkit::RowBytes(back), 7).ok());
            if (imageio::IsNetpbm(c.format) && c.mode == ImageMode::Indexed) {
                ASSERT_EQ(back.mode, ImageMode::RGB);
                // px has one index per pixel and no padding between rows, so pixel i of the whole
                // image is the three bytes from got[3 * i].
                for (size_t i = 0; i < px.size(); ++i) {
                    const hostkit::Color& col = info.palette[px[i]];
                    ASSERT_EQ((hostkit::Color{got[3 * i], got[3 * i + 1], got[3 * i + 2]}), col) << i;
                }
            } else {
                EXPECT_EQ(back.mode, c.mode);
                if (c.mode == ImageMode::Bitmap && width % 8)
                    for (size_t r = 0; r < 7; ++r) got[r * rb + rb - 1] &= (uint8_t)(0xFF00 >> (width % 8));
                EXPECT_EQ(got, px);
                if (c.format == imageio::Format::Png) {
                    // 150 dpi is 5905.5 pixels per metre and PNG stores a whole number, so the
                    // value read back is off by about 0.01.
                    EXPECT_NEAR(back.dpiX, 150, 0.1);
                }
                if (c.mode == ImageMode::Indexed) {
                    EXPECT_EQ(back.paletteSize, 5);
                }
            }
            fs::remove(path);
        }
    }
}

// ------------------------------------------------------------ PNM reader

struct PnmCase {
    const char* name;
    // A std::string, since binary samples may be zero bytes. Such cases are built with an explicit
    // length or the s suffix; a plain literal would end at the first zero.
    std::string bytes;
    ImageMode mode;
    std::vector<uint8_t> rows;  // all rows, canonical
};

TEST(PnmReader, ReadsEveryFlavourAndScalesMaxval) {
    // The expected bytes follow from rounding to nearest: 500 of 1000 gives (500 * 255 + 500) /
    // 1000 = 128, and 50 of 100 gives 128 too. In P1 and P4 a 1 is black, as in canonical rows, so
    // bits pass unchanged. PAM's black and white has 0 for black, so the samples 0, 1, 0 turn into
    // 0xA0. Grey with alpha becomes RGBA with the grey repeated.
    const PnmCase cases[] = {
        {"P1 with comments and digits run together", "P1\n# c\n3 2\n101\n0 1 1\n", ImageMode::Bitmap, {0xA0, 0x60}},
        {"P2 maxval 15", "P2 2 1 15 0 15", ImageMode::Gray, {0, 255}},
        {"P3 maxval 1000", "P3\n1 1\n1000\n1000 500 0\n", ImageMode::RGB, {255, 128, 0}},
        {"P4", std::string("P4\n10 1\n\xFF\xC0", 11), ImageMode::Bitmap, {0xFF, 0xC0}},
        {"P5 maxval 255", std::string("P5 3 1 255\n\x00\x7F\xFF", 14), ImageMode::Gray, {0, 127, 255}},
        {"P5 maxval 65535", std::string("P5 2 1 65535\n\xFF\xFF\x80\x00", 17), ImageMode::Gray, {255, 128}},
        {"P6 maxval 100", std::string("P6 1 1 100\n\x64\x32\x00", 14), ImageMode::RGB, {255, 128, 0}},
        {"P7 BLACKANDWHITE (0 = black)",
         ("P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x00\x01\x00"s),
         ImageMode::Bitmap, {0xA0}},
        {"P7 GRAYSCALE with a comment",
         ("P7\n# made by hand\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x07\xF0"s),
         ImageMode::Gray, {7, 240}},
        {"P7 GRAYSCALE_ALPHA maxval 65535",
         ("P7\nWIDTH 1\nHEIGHT 2\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"
                     "\xFF\xFF\x00\x00\x80\x00\xFF\xFF"s),
         ImageMode::RGBA, {255, 255, 255, 0, 128, 128, 128, 255}},
        {"P7 GRAYSCALE_ALPHA maxval 255",
         ("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x10\x80\xF0\xFF"s),
         ImageMode::RGBA, {0x10, 0x10, 0x10, 0x80, 0xF0, 0xF0, 0xF0, 0xFF}},
        {"P7 BLACKANDWHITE_ALPHA",
         ("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n\x00\x01\x01\x00"s),
         ImageMode::RGBA, {0, 0, 0, 255, 255, 255, 255, 0}},
        {"P7 RGB_ALPHA (pngtopam -alphapam)",
         ("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                     "\x01\x02\x03\x00\x04\x05\x06\xFF"s),
         ImageMode::RGBA, {1, 2, 3, 0, 4, 5, 6, 255}},
        {"P7 RGB_ALPHA maxval 15",
         ("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 15\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x0F\x00\x05\x0A"s),
         ImageMode::RGBA, {255, 0, 85, 170}},
    };
    for (const PnmCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = TempPath("t.pnm");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // Written by length, because fputs would stop at the first zero sample.
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        Status status;
        auto source = imageio::OpenReader(imageio::Format::Pnm, path.string(), &status, nullptr);
        ASSERT_TRUE(source) << status.message;
        EXPECT_EQ(source->Info().mode, c.mode);
        // As large as the expected rows, and ReadRows fills it with the whole image, so a new case
        // has to list every row its header promises, padding bits included.
        std::vector<uint8_t> got(c.rows.size());
        size_t rb = hostkit::RowBytes(source->Info());
        ASSERT_TRUE(source->ReadRows(got.data(), rb, source->Info().height).ok());
        EXPECT_EQ(got, c.rows);
        // Rewinding has to return to the first sample and not to the start of the file, whatever
        // the length of the header and the comments in it.
        ASSERT_TRUE(source->Rewind().ok());
        std::vector<uint8_t> again(c.rows.size());
        ASSERT_TRUE(source->ReadRows(again.data(), rb, source->Info().height).ok());
        EXPECT_EQ(again, c.rows);
        fs::remove(path);
    }
}

TEST(PnmReader, RefusesDamagedFilesInWords) {
    // Each file is paired with words its message must contain. The headers fail at different
    // points: an unknown magic, numbers where PAM has keywords, a missing DEPTH, a channel count
    // that is not supported, a width of zero, a maximum above 65535, and a letter where a number
    // belongs.
    const std::pair<std::string, std::string> cases[] = {
        {"P8\n1 1\n", "not a PNM or PAM file"},
        {"P7\n1 1\n", "damaged PAM header"},
        {"P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n", "WIDTH, HEIGHT, DEPTH and MAXVAL are all needed"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 7\nMAXVAL 255\nENDHDR\n", "PAM images of 7 channels"},
        {"P5\n0 3 255\n", "impossible size"},
        {"P5\n2 2 70000\n", "impossible maximum value"},
        {"P6\nx\n", "damaged PNM header"},
    };
    for (const auto& [bytes, why] : cases) {
        fs::path path = TempPath("bad.pnm");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        Status status;
        EXPECT_FALSE(imageio::OpenReader(imageio::Format::Pnm, path.string(), &status, nullptr)) << bytes;
        // Looks for the words anywhere in the message, so the wording around them may change.
        EXPECT_NE(status.message.find(why), std::string::npos) << status.message;
        fs::remove(path);
    }
    // Data cut short: the header opens, the rows fail.
    fs::path path = TempPath("short.pnm");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The header promises 4 x 4 = 16 samples and six follow: one whole row and half of the next.
    std::fputs("P5 4 4 255\nabcdef", f);
    std::fclose(f);
    Status status;
    auto source = imageio::OpenReader(imageio::Format::Pnm, path.string(), &status, nullptr);
    ASSERT_TRUE(source);
    std::vector<uint8_t> rows(16);
    Status read = source->ReadRows(rows.data(), 4, 4);
    EXPECT_NE(read.message.find("ends before the image does"), std::string::npos) << read.message;
    fs::remove(path);
}

// ------------------------------------------------------------ conversions

TEST(ConvertMode, ConvertsPixelsBetweenModes) {
    hostkit::ImageInfo rgb = InfoOf(ImageMode::RGB, 4, 1);
    // The threshold lies between 127 (black) and 128 (white); luma weighs
    // green most: (0, 255, 0) -> 150, (255, 0, 0) -> 76.
    std::vector<uint8_t> px = {128, 128, 128, 127, 127, 127, 0, 255, 0, 255, 0, 0};
    Status status;
    // The source is handed over with its ownership, so every conversion here gets a fresh image
    // built from the same pixels.
    auto bitmap = imageio::ConvertMode(Memory(rgb, px), ImageMode::Bitmap, &status);
    ASSERT_TRUE(bitmap);
    // 0x50 is 0101 in the top four bits: white for 128, black for 127, white for the green pixel's
    // luma of 150, black for the red one's 76.
    EXPECT_EQ(ReadAll(*bitmap), (std::vector<uint8_t>{0x50}));  // 1 = black
    auto gray = imageio::ConvertMode(Memory(rgb, px), ImageMode::Gray, &status);
    EXPECT_EQ(ReadAll(*gray), (std::vector<uint8_t>{128, 127, 150, 76}));

    // To indexed: the colours in order of appearance, exact.
    std::vector<uint8_t> repeat = {9, 9, 9, 1, 2, 3, 9, 9, 9, 1, 2, 3};
    auto indexed = imageio::ConvertMode(Memory(rgb, repeat), ImageMode::Indexed, &status);
    ASSERT_TRUE(indexed) << status.message;
    EXPECT_EQ(indexed->Info().paletteSize, 2);
    EXPECT_EQ(indexed->Info().palette[1], (hostkit::Color{1, 2, 3}));
    EXPECT_EQ(ReadAll(*indexed), (std::vector<uint8_t>{0, 1, 0, 1}));

    // Indexed and bitmap to RGB, through the palette and as black and white.
    // What was known of the palette is not carried over.
    hostkit::ImageInfo pal = InfoOf(ImageMode::Indexed, 2, 1);
    // Set here so that the false expected after the conversion shows the flag was dropped, and was
    // not merely at its default.
    pal.everyIndexUsed = true;
    auto fromPal = imageio::ConvertMode(Memory(pal, {4, 1}), ImageMode::RGB, &status);
    EXPECT_EQ(ReadAll(*fromPal), (std::vector<uint8_t>{200, 196, 7, 50, 199, 7}));
    EXPECT_FALSE(fromPal->Info().everyIndexUsed);
    hostkit::ImageInfo bw = InfoOf(ImageMode::Bitmap, 3, 1);
    // 0x40 is 010 in the first three bits: white, black, white.
    auto fromBw = imageio::ConvertMode(Memory(bw, {0x40}), ImageMode::RGB, &status);
    EXPECT_EQ(ReadAll(*fromBw), (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 255, 255, 255}));
    // Indexed to grey and black and white through the palette's lumas:
    // entry 0 (0, 200, 7) is 118, black at the 50% threshold; 1 to 4 are
    // 133, 147, 161 and 176. Ten pixels: a step of eight and a tail.
    hostkit::ImageInfo wide = InfoOf(ImageMode::Indexed, 10, 1);
    const std::vector<uint8_t> indices = {0, 4, 0, 4, 1, 2, 3, 0, 4, 4};
    auto palGray = imageio::ConvertMode(Memory(wide, indices), ImageMode::Gray, &status);
    EXPECT_EQ(ReadAll(*palGray), (std::vector<uint8_t>{118, 176, 118, 176, 133, 147, 161, 118, 176, 176}));
    auto palBw = imageio::ConvertMode(Memory(wide, indices), ImageMode::Bitmap, &status);
    // Index 0 is the only dark entry and stands at pixels 0, 2 and 7, so the first byte is 1010
    // 0001, 0xA1. The last two pixels are light and leave the second byte at zero.
    EXPECT_EQ(ReadAll(*palBw), (std::vector<uint8_t>{0xA1, 0x00}));
}

TEST(ConvertMode, MoreThan256ColorsAreReducedByAQuantizerWithANote) {
    hostkit::ImageInfo rgb = InfoOf(ImageMode::RGB, 257, 1);
    std::vector<uint8_t> px;
    // Colours 0 to 255 are (i, 0, 0) and the last is (0, 1, 0), so all 257 differ and the image is
    // just one colour over the limit.
    for (int i = 0; i < 257; ++i) px.insert(px.end(), {(uint8_t)i, (uint8_t)(i >> 8), 0});
    Status status;
    imageio::Warnings notes;
    // Without a quantiser (as in the hosts that link none): an error.
    EXPECT_FALSE(imageio::ConvertMode(Memory(rgb, px), ImageMode::Indexed, &status, {}, &notes));
    EXPECT_EQ(status.message, "the image has more than 256 colours, too many for an indexed image");
    // The refusal above is checked in every build; only the part that needs a quantiser is
    // skipped.
    if (!BuiltQuantizer()) GTEST_SKIP() << "built without the colour quantiser";
    imageio::Reduction r;
    r.quantizer = BuiltQuantizer();
    auto indexed = imageio::ConvertMode(Memory(rgb, px), ImageMode::Indexed, &status, r, &notes);
    ASSERT_TRUE(indexed) << status.message;
    // A quantiser may settle on fewer colours than it is allowed, so only the upper bound is
    // checked.
    EXPECT_LE(indexed->Info().paletteSize, 256);
    EXPECT_EQ(notes, (imageio::Warnings{"the image has more than 256 colours: reduced to 256 (--colors N chooses how many)"}));
    // Exactly 256 colours stay exact, without a note.
    notes.clear();
    // Drops the last pixel, the only one with the colour (0, 1, 0). The buffer and the width have
    // to shrink together, because the image is read by its width. The quantiser is still on offer,
    // and the missing note shows that it was not needed.
    px.resize(256 * 3);
    rgb.width = 256;
    indexed = imageio::ConvertMode(Memory(rgb, px), ImageMode::Indexed, &status, r, &notes);
    ASSERT_TRUE(indexed) << status.message;
    EXPECT_EQ(indexed->Info().paletteSize, 256);
    EXPECT_TRUE(notes.empty());
}

TEST(Formats, NamesAndWords) {
    using imageio::Format;
    const std::pair<const char*, Format> names[] = {
        {"a.pcx", Format::Pcx}, {"A.PCX", Format::Pcx}, {"x/y.png", Format::Png}, {"p.ppm", Format::Ppm},
        {"p.pgm", Format::Pgm}, {"p.PBM", Format::Pbm}, {"p.pnm", Format::Pnm},   {"p.pam", Format::Pam},
        {"-", Format::Unknown},
        {"dir.png/file", Format::Unknown}, {"noext", Format::Unknown}, {"x.gif", Format::Unknown},
    };
    // The extension counts in either case, and only in the last part of the path: dir.png/file has
    // none. A lone dash is no file name and gives Unknown.
    for (const auto& [name, format] : names) EXPECT_EQ(imageio::FormatFromName(name), format) << name;
    EXPECT_EQ(imageio::FormatFromWord("PNG"), Format::Png);
    EXPECT_EQ(imageio::FormatFromWord("pbm"), Format::Pbm);
    EXPECT_EQ(imageio::FormatFromWord("jpeg"), Format::Unknown);
    // By the first bytes, whatever the name says.
    const std::pair<std::string, Format> starts[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8), Format::Png}, {"P4\n1 1\n", Format::Pbm},
        {"P2 1 1", Format::Pgm},  {"P6\n", Format::Ppm},   {"P7\nWIDTH", Format::Pam},
        {std::string("\x0a\x05\x01\x08", 4), Format::Pcx}, {std::string("\x0a\x05\x01\x03", 4), Format::Unknown},
        {"P9\n", Format::Unknown}, {"GIF89a", Format::Unknown}, {"", Format::Unknown},
    };
    // The plain and the binary form of a PNM kind give the same format, so P2 is Pgm just as P5
    // would be. The two starts beginning with 0x0A differ only in the fourth byte, bits per pixel
    // in a PCX header: 8 is accepted and 3 is not. Empty input must give Unknown too.
    for (const auto& [bytes, format] : starts)
        EXPECT_EQ(imageio::FormatFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), format)
            << bytes;
}

}  // namespace

namespace {

// The order of calls is Begin, WriteRows as often as needed, End, and then reading. A read before
// End has to fail without disturbing the image, as the remaining rows are written after it and
// must all come back.
TEST(SpooledImage, HandsOutWhatItReceivedAsOftenAsAsked) {
    hostkit::ImageInfo info = InfoOf(ImageMode::RGB, 5, 6);
    std::vector<uint8_t> px = Pixels(info);
    size_t rb = hostkit::RowBytes(info);
    imageio::SpooledImage image;
    ASSERT_TRUE(image.Begin(info).ok());
    ASSERT_TRUE(image.WriteRows(px.data(), rb, 2).ok());
    std::vector<uint8_t> got(px.size());
    EXPECT_FALSE(image.ReadRows(got.data(), rb, 1).ok());  // not complete yet
    ASSERT_TRUE(image.WriteRows(px.data() + 2 * rb, rb, 4).ok());
    ASSERT_TRUE(image.End().ok());
    EXPECT_EQ(image.Info().width, 5);
    for (int pass = 0; pass < 2; ++pass) {
        // Cleared before each pass, since the rows left from the first would otherwise hide a
        // second pass that wrote nothing.
        std::fill(got.begin(), got.end(), 0);
        ASSERT_TRUE(image.ReadRows(got.data(), rb, 6).ok());
        EXPECT_EQ(got, px);
        EXPECT_FALSE(image.ReadRows(got.data(), rb, 1).ok());  // past the last row
        ASSERT_TRUE(image.Rewind().ok());
    }
}

// An image larger than the spool keeps in memory: its first rows stay
// there, packed, and the rest go to a temporary file. Rows of noise, of
// stretches of one value of every length around the 16 bytes that pack
// (at every offset, and running to the row's end), of one value, and of
// values below 16 (kept two to a byte) between such stretches; handed
// over in uneven chunks at a stride wider than the row, and read back twice
// the same way.
TEST(SpooledImage, RowsBeyondItsMemoryGoToAFileAndComeBackTheSame) {
    // The height is filled in two lines further on, because it depends on the bytes in a row: 701
    // * 3 = 2103. Twice kMemoryBytes divided by that gives an image whose unpacked rows are about
    // double what is kept in memory.
    hostkit::ImageInfo info = InfoOf(ImageMode::RGB, 701, 0);
    const size_t rb = hostkit::RowBytes(info), stride = rb + 5;
    info.height = (int)(2 * imageio::SpooledImage::kMemoryBytes / rb);
    std::vector<uint8_t> rows(stride * (size_t)info.height, 0xEE);
    // A fixed seed, so each run tests the same bytes and a failure can be repeated.
    uint32_t seed = 12345;
    // A linear congruential step, wrapping at 32 bits. Its low bits repeat after short periods, so
    // the callers shift and use only the top ones.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int y = 0; y < info.height; ++y) {
        uint8_t* row = rows.data() + (size_t)y * stride;
        switch (y % 4) {
            case 0:
                for (size_t i = 0; i < rb; ++i) row[i] = (uint8_t)(next() >> 24);
                break;
            case 1:
            case 3:
                for (size_t i = 0; i < rb;) {
                    // Lengths run from 1 to 40 and depend on where the stretch starts: row 1 has
                    // stretches of 1, 2, 4, 8, 16 and 32 bytes, then one of 24 from byte 63. The
                    // term y / 4 varies this from row to row, and the minimum stops the last
                    // stretch at the end of the row.
                    size_t run = std::min<size_t>(rb - i, 1 + (y / 4 + i) % 40);
                    // Shifting by 24 leaves a value from 0 to 255, shifting by 28 one from 0 to
                    // 15, which gives the rows of small values.
                    std::memset(row + i, (int)(next() >> (y % 4 == 1 ? 24 : 28)), run);
                    i += run;
                }
                break;
            // memset keeps only the low byte of y, so row 258 is filled with 2.
            default: std::memset(row, y, rb);
        }
    }
    imageio::SpooledImage image;
    ASSERT_TRUE(image.Begin(info).ok());
    const int chunks[] = {1, 7, 100, 3, 250};
    for (int y = 0, k = 0; y < info.height; ++k) {
        int n = std::min(chunks[k % 5], info.height - y);
        ASSERT_TRUE(image.WriteRows(rows.data() + (size_t)y * stride, stride, n).ok());
        y += n;
    }
    ASSERT_TRUE(image.End().ok());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<uint8_t> got(rows.size(), 0xEE);
        for (int y = 0, k = 0; y < info.height; ++k) {
            // Reading enters the cycle of chunk sizes two places later than writing did, at 100
            // rows, so the reads do not line up with the writes and a chunk read may span several
            // written ones.
            int n = std::min(chunks[(k + 2) % 5], info.height - y);
            ASSERT_TRUE(image.ReadRows(got.data() + (size_t)y * stride, stride, n).ok());
            y += n;
        }
        // Compares the row's own bytes only, leaving out the five bytes between rows.
        for (int y = 0; y < info.height; ++y)
            ASSERT_TRUE(std::equal(rows.begin() + (ptrdiff_t)(y * stride), rows.begin() + (ptrdiff_t)(y * stride + rb),
                                   got.begin() + (ptrdiff_t)(y * stride)))
                << "row " << y;
        EXPECT_FALSE(image.ReadRows(got.data(), stride, 1).ok());  // past the last row
        ASSERT_TRUE(image.Rewind().ok());
    }
}

}  // namespace

namespace {

// ------------------------------------------------------------ large images in chunks

// Rows of an image bigger than the readers' and writers' 1 MiB buffers
// (and, but for grey, big enough for the PNM writer's second thread),
// handed over in uneven chunks and at a stride wider than the row, so rows
// cross buffer boundaries at every offset.
const int kChunks[] = {1, 7, 100, 3, 250};

TEST(PnmWriter, LargeImagesInUnevenChunksGiveExactlyTheExpandedBytes) {
    // Grey and RGB rows go into the file as they are, while indexed rows grow to three bytes a
    // pixel through the palette. The expected file is put together here byte by byte, header
    // included.
    for (ImageMode mode : {ImageMode::Gray, ImageMode::Indexed, ImageMode::RGB}) {
        SCOPED_TRACE(imageio::ModeName(mode));
        hostkit::ImageInfo info = InfoOf(mode, 1001, 1000);
        if (mode == ImageMode::Indexed) {
            info.paletteSize = 256;
            for (int i = 0; i < 256; ++i) info.palette[i] = {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 7)};
        }
        const size_t rb = hostkit::RowBytes(info), stride = rb + 3;
        std::vector<uint8_t> rows(stride * (size_t)info.height, 0xEE);
        std::string expected = (mode == ImageMode::Gray ? "P5" : "P6") + std::string("\n1001 1000\n255\n");
        for (int y = 0; y < info.height; ++y) {
            for (size_t i = 0; i < rb; ++i) {
                // i / 13 and y * 31 shift the pattern along the row and from row to row, so a
                // chunk written at the wrong place does not pass for the right one.
                uint8_t v = (uint8_t)(y * 31 + i * 7 + i / 13);
                rows[(size_t)y * stride + i] = v;
                if (mode == ImageMode::Indexed) {
                    expected += {(char)info.palette[v].r, (char)info.palette[v].g, (char)info.palette[v].b};
                } else {
                    expected += (char)v;
                }
            }
        }
        fs::path path = TempPath("big.pnm");
        std::FILE* f = std::fopen(path.c_str(), "w+b");
        auto sink = imageio::NewPnmWriter(f);
        ASSERT_TRUE(sink->Begin(info).ok());
        int done = 0;
        for (int k = 0; done < info.height; ++k) {
            int n = std::min(kChunks[k % 5], info.height - done);
            const uint8_t* chunk = rows.data() + (size_t)done * stride;
            // Every other chunk is built in the writer's own room, where
            // the file's rows are the image's (not indexed ones).
            uint8_t* space = k % 2 ? sink->RowSpace(n) : nullptr;
            if (k % 2) {
                // RowSpace offers room only if the caller's rows can be the file's rows. An
                // indexed row has one byte a pixel and the file three, so null is the expected
                // answer there, and the chunk goes in the ordinary way.
                EXPECT_EQ(space == nullptr, mode == ImageMode::Indexed) << "chunk " << k;
            }
            if (space) {
                // Rows in the writer's own room are packed, rb bytes apart, unlike the source rows
                // with their wider stride. That is why WriteRows is then told rb.
                for (int y = 0; y < n; ++y) std::memcpy(space + (size_t)y * rb, chunk + (size_t)y * stride, rb);
                ASSERT_TRUE(sink->WriteRows(space, rb, n).ok());
            } else {
                ASSERT_TRUE(sink->WriteRows(chunk, stride, n).ok());
            }
            done += n;
        }
        ASSERT_TRUE(sink->End().ok());
        std::fclose(f);
        std::string bytes = FileBytes(path);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of both strings on
        // a failure. The sizes in the message at least tell a short file from a wrong one.
        EXPECT_TRUE(bytes == expected) << "sizes " << bytes.size() << " and " << expected.size();
        fs::remove(path);
    }
}

// Runs of one index, of every length from one up and crossing the row's
// end, and runs broken by a single other pixel anywhere: each pixel gets
// its own palette colour, at widths around and between the steps the
// expansion takes.
TEST(PnmWriter, RunsOfOneIndexExpandToTheirColorAtEveryWidth) {
    for (int width : {1, 7, 8, 9, 15, 16, 17, 24, 37, 64, 101}) {
        SCOPED_TRACE("width " + std::to_string(width));
        hostkit::ImageInfo info = InfoOf(ImageMode::Indexed, width, 40);
        info.paletteSize = 256;
        // The green value i ^ 0x5A differs for every i, so no two entries share a colour and a
        // wrong index shows in the file.
        for (int i = 0; i < 256; ++i) info.palette[i] = {(uint8_t)(i * 5), (uint8_t)(i ^ 0x5A), (uint8_t)(200 - i)};
        std::vector<uint8_t> rows((size_t)width * (size_t)info.height);
        std::string expected = "P6\n" + std::to_string(width) + " 40\n255\n";
        for (int y = 0; y < info.height; ++y) {
            // Rows 0 to 19 use runs of 1 to 20 pixels. The pixel number i counts over the whole
            // image, so a run need not begin where the row does: at width 8, row 4 has runs of 5
            // and starts with pixels 32 to 34, the tail of the run 30 to 34, valued 18, followed
            // by 35 to 39 at 21.
            const int run = 1 + y % 20;
            for (int x = 0; x < width; ++x) {
                size_t i = (size_t)y * (size_t)width + (size_t)x;
                // Rows from 20 on: one value with every ninth pixel another.
                uint8_t v = y < 20 ? (uint8_t)(i / (size_t)run * 3) : (uint8_t)(x % 9 == y % 9 ? 77 : y);
                // In rows 20 to 39 the base value is the row number, which is never 77, so the odd
                // pixel does break the run. Its place moves with y % 9 and so visits different
                // offsets.
                rows[i] = v;
                expected += {(char)info.palette[v].r, (char)info.palette[v].g, (char)info.palette[v].b};
            }
        }
        fs::path path = TempPath("runs.ppm");
        std::FILE* f = std::fopen(path.c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        auto sink = imageio::NewPnmWriter(f);
        ASSERT_TRUE(sink->Begin(info).ok());
        ASSERT_TRUE(sink->WriteRows(rows.data(), (size_t)width, info.height).ok());
        ASSERT_TRUE(sink->End().ok());
        std::fclose(f);
        EXPECT_TRUE(FileBytes(path) == expected);
        fs::remove(path);
    }
}

// A writer that only looks colours up takes indices flipped (as the PCX
// reader has them) and writes the same file as from the file's indices;
// PNG keeps the indices themselves, so it declines.
TEST(ImageWriters, FlippedIndicesGiveTheSameFileWhereTheWriterTakesThem) {
    using imageio::Format;
    const struct {
        Format format;
        bool takes;
    } kWriters[] = {{Format::Ppm, true}, {Format::Pnm, true}, {Format::Pam, true},
                    {Format::Pgm, true}, {Format::Pbm, true}, {Format::Png, false}};
    hostkit::ImageInfo info = InfoOf(ImageMode::Indexed, 37, 6);
    info.paletteSize = 256;
    for (int i = 0; i < 256; ++i) info.palette[i] = {(uint8_t)(i * 3), (uint8_t)(255 - i), (uint8_t)(i * 101)};
    std::vector<uint8_t> rows((size_t)info.width * (size_t)info.height);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = (uint8_t)(i * 7 + i / 37);
    for (const auto& w : kWriters) {
        // 255 complements the whole index and 15 only its low four bits, so index 200 becomes 199
        // under the second. A writer must apply the value it was told, not assume a full
        // complement.
        for (uint8_t flip : {255, 15}) {
            SCOPED_TRACE(std::string(imageio::FormatName(w.format)) + ", flip " + std::to_string(flip));
            std::string files[2];
            for (int flipped = 0; flipped < 2; ++flipped) {
                fs::path path = TempPath("flip");
                std::FILE* f = std::fopen(path.c_str(), "w+b");
                ASSERT_NE(f, nullptr);
                auto sink = imageio::NewWriter(w.format, f);
                ASSERT_TRUE(sink->Begin(info).ok());
                std::vector<uint8_t> given = rows;
                if (flipped) {
                    // Asked after Begin and before the first row. A writer that answers true
                    // expects all its rows flipped from then on, so the indices are changed only
                    // in that case; PNG answers false and gets them as they are.
                    ASSERT_EQ(sink->TakesFlippedIndices(flip), w.takes);
                    if (w.takes)
                        for (uint8_t& v : given) v ^= flip;
                }
                ASSERT_TRUE(sink->WriteRows(given.data(), (size_t)info.width, info.height).ok());
                ASSERT_TRUE(sink->End().ok());
                std::fclose(f);
                files[flipped] = FileBytes(path);
                fs::remove(path);
            }
            // FileBytes gives an empty string for a file it cannot read, and two of those would
            // count as equal.
            EXPECT_FALSE(files[0].empty());
            EXPECT_TRUE(files[0] == files[1]) << "sizes " << files[0].size() << " and " << files[1].size();
        }
    }
}

TEST(PnmWriter, SaysWhenTheDiskIsFull) {
    // On Linux this device accepts being opened but fails every write with "no space left", which
    // stands in for a full disk.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    hostkit::ImageInfo info = InfoOf(ImageMode::RGB, 1000, 1000);
    std::vector<uint8_t> px(hostkit::RowBytes(info) * 10, 1);
    auto sink = imageio::NewPnmWriter(full);
    Status s = sink->Begin(info);
    // Data may sit in buffers for a while, so the failure can come from any WriteRows or only from
    // End. The loop stops at the first status that is not ok, and whichever call it was, the
    // message must be the same. The same ten rows are sent each time, as their content does not
    // matter.
    for (int y = 0; s.ok() && y < info.height; y += 10) s = sink->WriteRows(px.data(), hostkit::RowBytes(info), 10);
    if (s.ok()) s = sink->End();
    EXPECT_EQ(s.message, "cannot write the PNM file (disk full or write error)");
    std::fclose(full);
}

TEST(PnmReader, LargeFilesReadInUnevenChunksAndStrides) {
    struct Case {
        const char* header;
        ImageMode mode;
        int maxval;
    };
    const Case cases[] = {{"P6\n700 600\n255\n", ImageMode::RGB, 255},
                          {"P5\n1001 1100\n255\n", ImageMode::Gray, 255},
                          {"P5\n1001 1100\n200\n", ImageMode::Gray, 200},
                          {"P4\n8001 1100\n", ImageMode::Bitmap, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        int width = 0, height = 0;
        // Skips the two characters of the magic and the newline, so the size is stated only once,
        // in the header.
        std::sscanf(c.header + 3, "%d %d", &width, &height);
        hostkit::ImageInfo info = InfoOf(c.mode, width, height);
        const size_t rb = hostkit::RowBytes(info);
        std::string file = c.header;
        std::vector<uint8_t> expected(rb * (size_t)height);
        for (size_t i = 0; i < expected.size(); ++i) {
            uint8_t v = (uint8_t)(i * 13 + i / 1000);
            // No sample may be above the file's maximum: with 200 the values are reduced to 0 to
            // 200. Bitmap bytes hold eight pixels each and are left alone.
            if (c.maxval != 255 && c.mode != ImageMode::Bitmap) v = (uint8_t)(v % (c.maxval + 1));
            file += (char)v;
            // Rounds to nearest, as the reader should: 100 of 200 gives (25500 + 100) / 200 = 128.
            // Bitmap bytes are expected unchanged, including the seven bits past the width in the
            // last byte of an 8001-pixel row, since whole rows are compared below.
            expected[i] = c.maxval == 255 || c.mode == ImageMode::Bitmap ? v : (uint8_t)((v * 255 + c.maxval / 2) / c.maxval);
        }
        fs::path path = TempPath("big.pnm");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        Status status;
        auto source = imageio::OpenReader(imageio::Format::Pnm, path.string(), &status, nullptr);
        ASSERT_TRUE(source) << status.message;
        for (size_t stride : {rb, rb + 5}) {
            SCOPED_TRACE(stride);
            // On the first round this rewinds a source from which nothing has been read, which has
            // to work as well as a rewind at the end.
            ASSERT_TRUE(source->Rewind().ok());
            std::vector<uint8_t> got(stride * (size_t)height);
            int done = 0;
            for (int k = 0; done < height; ++k) {
                int n = std::min(kChunks[k % 5], height - done);
                ASSERT_TRUE(source->ReadRows(got.data() + (size_t)done * stride, stride, n).ok());
                done += n;
            }
            for (int y = 0; y < height; ++y)
                ASSERT_TRUE(std::equal(expected.begin() + (ptrdiff_t)(y * rb), expected.begin() + (ptrdiff_t)((y + 1) * rb),
                                       got.begin() + (ptrdiff_t)(y * stride)))
                    << "row " << y;
            Status past = source->ReadRows(got.data(), stride, 1);
            EXPECT_EQ(past.message, "more rows asked for than the image has");
        }
        fs::remove(path);
    }
}

// ------------------------------------------------------------ large PNM inputs, read ahead

// A binary netpbm image of more than 2 MiB of data (which the reader reads
// ahead on a second thread): the file's bytes and the canonical rows they
// stand for, worked out here from the sample values.
struct LargePnm {
    // Header and samples, exactly as they go to disk. The tests cut this string short or append to
    // it.
    std::string file;
    hostkit::ImageInfo info;
    // The canonical rows without gaps, so row y starts at y * RowBytes(info).
    std::vector<uint8_t> rows;
};

LargePnm MakeLargePnm(const std::string& header, ImageMode mode, int width, int height, int channels, int maxval) {
    LargePnm image{header, InfoOf(mode, width, height), {}};
    // A bitmap's sample is one packed byte, so the count comes from the row size; for other modes
    // it is one per pixel and channel. Channels and maxval have to agree with the header, which is
    // copied as given.
    const size_t samples = mode == ImageMode::Bitmap ? hostkit::RowBytes(image.info) * (size_t)height
                                                     : (size_t)width * (size_t)height * (size_t)channels;
    for (size_t i = 0; i < samples; ++i) {
        unsigned v = (unsigned)(i * 13 + i / 1000 + i / 77777) % (unsigned)(maxval + 1);
        // Above 255 a sample takes two bytes in the file, high byte first, but still becomes one
        // canonical byte.
        if (maxval > 255) image.file += (char)(v >> 8);
        image.file += (char)(v & 0xFF);
        image.rows.push_back(mode == ImageMode::Bitmap || maxval == 255 ? (uint8_t)v
                                                                        : (uint8_t)((v * 255 + maxval / 2) / maxval));
    }
    return image;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // Closing is checked too, because a write error can surface only when the buffer is flushed.
    ASSERT_EQ(std::fclose(f), 0);
}

// Reads rows [0, upTo) in the uneven chunks at stride; each chunk must read
// and give the expected rows.
void ExpectRows(hostkit::ImageSource& source, const LargePnm& image, size_t stride, int upTo) {
    // The source must stand at its first row, just opened or rewound. It is left at row upTo,
    // which lets callers stop part way and go on from there. The function returns void because the
    // ASSERT macros need that.
    const size_t rb = hostkit::RowBytes(image.info);
    std::vector<uint8_t> got(stride * (size_t)image.info.height);
    int done = 0;
    for (int k = 0; done < upTo; ++k) {
        int n = std::min(kChunks[k % 5], upTo - done);
        Status s = source.ReadRows(got.data() + (size_t)done * stride, stride, n);
        ASSERT_TRUE(s.ok()) << "rows from " << done << ": " << s.message;
        done += n;
    }
    for (int y = 0; y < upTo; ++y)
        ASSERT_TRUE(std::equal(image.rows.begin() + (ptrdiff_t)((size_t)y * rb),
                               image.rows.begin() + (ptrdiff_t)((size_t)(y + 1) * rb),
                               got.begin() + (ptrdiff_t)((size_t)y * stride)))
            << "row " << y;
}

// Every pass gives the same rows: whole, rewound part way (the rows read
// ahead are dropped), at the row's stride and at a wider one, with a
// second image after the first that is not read as rows.
TEST(PnmReaderThreads, LargeFilesGiveTheSameRowsOnEveryPass) {
    // Each case holds more than 2 MiB of data (2097152 bytes): 1201 * 700 * 3 = 2522100, 3001000,
    // 2880000 twice for the 16-bit and the alpha image, and 2501 * 1000 = 2501000 for the bitmap.
    const LargePnm cases[] = {
        MakeLargePnm("P6\n1201 700\n255\n", ImageMode::RGB, 1201, 700, 3, 255),
        MakeLargePnm("P5\n3001 1000\n200\n", ImageMode::Gray, 3001, 1000, 1, 200),
        MakeLargePnm("P6\n600 800\n65535\n", ImageMode::RGB, 600, 800, 3, 65535),
        MakeLargePnm("P7\nWIDTH 800\nHEIGHT 900\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", ImageMode::RGBA,
                     800, 900, 4, 255),
        MakeLargePnm("P4\n20001 1000\n", ImageMode::Bitmap, 20001, 1000, 1, 1),
    };
    for (const LargePnm& image : cases) {
        SCOPED_TRACE(image.file.substr(0, 12));
        fs::path path = TempPath("ahead.pnm");
        // A complete one-pixel image follows the first. It must bring the warning when the file is
        // opened and must not leak into the rows, so a read past the last row still fails.
        WriteFile(path, image.file + "P5 1 1 255\n\x07");
        Status status;
        imageio::Warnings warnings;
        auto source = imageio::OpenReader(imageio::Format::Pnm, path.string(), &status, &warnings);
        ASSERT_TRUE(source) << status.message;
        EXPECT_EQ(warnings, imageio::Warnings{"the file holds more than one image; only the first is converted"});
        const size_t rb = hostkit::RowBytes(source->Info());
        const int height = image.info.height;
        ExpectRows(*source, image, rb + 5, height);
        ASSERT_TRUE(source->Rewind().ok());
        // Stops after a third of the rows. The next pass starts from the top and would show any
        // block kept from this one.
        ExpectRows(*source, image, rb, height / 3);
        ASSERT_TRUE(source->Rewind().ok());
        ExpectRows(*source, image, rb, height);
        std::vector<uint8_t> row(rb);
        EXPECT_EQ(source->ReadRows(row.data(), rb, 1).message, "more rows asked for than the image has");
        ASSERT_TRUE(source->Rewind().ok());
        ExpectRows(*source, image, rb, 1);
        source.reset();  // part way through, the thread reading ahead ends
        fs::remove(path);
    }
}

// Reads in chunks of 7 rows: those before the first row not wholly there
// give their rows, the one holding it fails with why.
void ExpectCutAt(hostkit::ImageSource& source, const LargePnm& image, size_t dataBytes, const std::string& why) {
    const size_t rb = hostkit::RowBytes(image.info);
    // Rows that are entirely in the file. Rounding down to a multiple of 7 places the failing
    // request: with 786432 bytes and rows of 3603, 218 rows are whole, 217 are read and compared,
    // and the request for rows 217 to 223 must fail because row 218 is incomplete. dataBytes must
    // be less than the whole image, or there is no row left to fail on.
    const int whole = (int)(dataBytes / rb);
    const int good = whole / 7 * 7;
    ExpectRows(source, image, rb, good);
    std::vector<uint8_t> rows(rb * 7);
    EXPECT_EQ(source.ReadRows(rows.data(), rb, std::min(7, image.info.height - good)).message, why);
}

// A large file that ends early fails where it ends as a small one does, on
// every pass, whether it ends in a block read ahead, at its end or with no
// data at all.
TEST(PnmReaderThreads, LargeFilesCutShortFailAsSmallOnesDo) {
    const LargePnm image = MakeLargePnm("P6\n1201 700\n255\n", ImageMode::RGB, 1201, 700, 3, 255);
    const size_t header = std::strlen("P6\n1201 700\n255\n"), data = image.rows.size();
    // The cuts lose one byte, lose exactly the last row (1201 * 3 = 3603 bytes), stop at 786432
    // bytes and one byte later, stop inside the first row, and leave the header alone.
    for (size_t cut : {data - 1, data - 3603, size_t{3} << 18, (size_t{3} << 18) + 1, size_t{100}, size_t{0}}) {
        SCOPED_TRACE(cut);
        fs::path path = TempPath("cut.pnm");
        WriteFile(path, image.file.substr(0, header + cut));
        Status status;
        auto source = imageio::OpenReader(imageio::Format::Pnm, path.string(), &status, nullptr);
        ASSERT_TRUE(source) << status.message;
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            ExpectCutAt(*source, image, cut, "the PNM file ends before the image does");
            // A failed read must not stick: after the rewind the good rows come again and the
            // failure returns at the same place.
            ASSERT_TRUE(source->Rewind().ok());
        }
        fs::remove(path);
    }
}

// A stream in memory whose reads fail from an offset on, as a disk's do.
struct FailingStream {
    std::string bytes;
    // Counted from the start of the stream, header included, so callers add the header's length to
    // an offset in the data.
    size_t failAt;
    // The position shared by Read and Seek, standing in for a file offset.
    size_t pos = 0;

    static ssize_t Read(void* cookie, char* out, size_t n) {
        auto* s = static_cast<FailingStream*>(cookie);
        // The test is on the position, not on the number of calls, so a rewind does not clear the
        // fault and each pass meets it at the same byte.
        if (s->pos >= s->failAt) {
            errno = EIO;
            return -1;
        }
        // A request that crosses failAt is cut short there: the bytes before it are delivered
        // first, and the next read fails. At the end of the bytes n becomes 0, which stdio takes
        // as the end of the file.
        n = std::min({n, s->failAt - s->pos, s->bytes.size() - s->pos});
        std::memcpy(out, s->bytes.data() + s->pos, n);
        s->pos += n;
        return (ssize_t)n;
    }
    // Works out the new position from the start, the current place or the end. The fopencookie
    // interface wants the result written back through offset and 0 returned. A position before the
    // start is refused and leaves pos as it was.
    static int Seek(void* cookie, off64_t* offset, int whence) {
        auto* s = static_cast<FailingStream*>(cookie);
        off64_t to = whence == SEEK_SET ? *offset : whence == SEEK_CUR ? (off64_t)s->pos + *offset
                                                                       : (off64_t)s->bytes.size() + *offset;
        if (to < 0) return -1;
        s->pos = (size_t)to;
        *offset = to;
        return 0;
    }
    // The stream keeps a pointer to this object, so the object must stay where it is for as long
    // as the stream is in use. There is no write function, and without a close function closing
    // the stream leaves the object untouched.
    std::FILE* Open() { return fopencookie(this, "rb", cookie_io_functions_t{Read, nullptr, Seek, nullptr}); }
};

// A read that fails part way through a large file fails as the file's end
// does, after the rows before it, on every pass.
TEST(PnmReaderThreads, AReadErrorFailsAsTheFileEndingDoes) {
    const LargePnm image = MakeLargePnm("P6\n1201 700\n255\n", ImageMode::RGB, 1201, 700, 3, 255);
    const size_t header = std::strlen("P6\n1201 700\n255\n");
    for (size_t at : {size_t{1} << 20, size_t{5} << 18, image.rows.size() - 1}) {
        SCOPED_TRACE(at);
        // Declared before the source that reads through it, so it is destroyed after it. The test
        // does not close the stream itself; it is handed to the reader.
        FailingStream stream{image.file, header + at};
        Status status;
        auto source = imageio::NewPnmReader(stream.Open(), &status, nullptr);
        ASSERT_TRUE(source) << status.message;
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            ExpectCutAt(*source, image, at, "the PNM file ends before the image does");
            ASSERT_TRUE(source->Rewind().ok());
        }
    }
}

// To indexed: each pixel's index is where its colour first appears, worked
// out here with a map. Many colours close together, spread over several
// chunks of rows, with the 257th colour (when there is one) in the last row;
// runs of one colour short and long, so that they end at every offset of
// the indexer's steps of eight pixels and at the ends of rows and chunks.
TEST(ConvertMode, IndexedGivesFirstAppearanceIndicesOverManyChunks) {
    const std::pair<int, int> cases[] = {{1, 3}, {2, 3}, {255, 3}, {256, 3}, {257, 3},
                                         {2, 1}, {255, 2}, {256, 29}, {257, 61}};  // colours, run
    for (auto [colors, run] : cases) {
        SCOPED_TRACE(colors);
        SCOPED_TRACE(run);
        // 999 leaves a remainder of 7 when divided by 8, so every row ends in a partial step.
        hostkit::ImageInfo info = InfoOf(ImageMode::RGB, 999, 300);
        std::vector<uint8_t> px;
        std::vector<uint8_t> expected;
        std::map<uint32_t, uint8_t> seen;
        std::vector<hostkit::Color> palette;
        for (int y = 0; y < info.height; ++y) {
            for (int x = 0; x < info.width; ++x) {
                // The last pixel is forced to the last colour, so with 257 colours the one too
                // many turns up only after everything else has been read. Other pixels step
                // through the colours by 7 for each run and by 11 for each row, modulo at most
                // 256.
                int k = y == info.height - 1 && x == info.width - 1 ? colors - 1
                                                                     : (x / run * 7 + y * 11) % std::min(colors, 256);
                // The 256 colours differ only in the low four bits of red and green: k = 200 gives
                // (12, 8, 0). The 257th is (0, 0, 1), which none of them equals.
                hostkit::Color c = k < 256 ? hostkit::Color{(uint8_t)(k >> 4), (uint8_t)(k & 15), 0}
                                           : hostkit::Color{0, 0, 1};
                px.insert(px.end(), {c.r, c.g, c.b});
                uint32_t key = (uint32_t)c.r << 16 | c.g << 8 | c.b;
                // A colour not seen before gets the number of colours so far as its index; for a
                // known one emplace changes nothing and returns the index it has. The cast would
                // wrap for a 257th colour, but that case ends at the refusal below, before the
                // indices are compared.
                auto [it, fresh] = seen.emplace(key, (uint8_t)seen.size());
                if (fresh) palette.push_back(c);
                expected.push_back(it->second);
            }
        }
        Status status;
        auto indexed = imageio::ConvertMode(Memory(info, px), ImageMode::Indexed, &status);
        // No quantiser is passed, so one colour too many must end in an error and not in a reduced
        // palette.
        if (colors > 256) {
            EXPECT_FALSE(indexed);
            EXPECT_EQ(status.message, "the image has more than 256 colours, too many for an indexed image");
            continue;
        }
        ASSERT_TRUE(indexed) << status.message;
        ASSERT_EQ(indexed->Info().paletteSize, colors);
        for (int i = 0; i < colors; ++i) ASSERT_EQ(indexed->Info().palette[i], palette[(size_t)i]) << i;
        for (int pass = 0; pass < 2; ++pass) {
            // A conversion result must be as rewindable as a file: the second pass gives the same
            // indices as the first.
            EXPECT_TRUE(ReadAll(*indexed) == expected) << "pass " << pass;
            ASSERT_TRUE(indexed->Rewind().ok());
        }
    }
}

}  // namespace

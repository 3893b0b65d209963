// Saving through the entry point with the host's save sequence: each kind of
// file, its header and size, its pixels as a peer reads them, and what the
// host hears when a step fails or the user stops.
#include "module_fixture.h"
#include "sequences.h"
#include "write_test_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using hostkit::Color;
using hostkit::ImageMode;
using pcxtest::MemoryImage;
using pcxtest::Word;

// Each test calls CreateFile before Save, which passes the fixture's session_ and fileRef_ to
// SavePcx, and reads the result back with FileBytes afterwards.
class SaveSequence : public pcxtest::ModuleFixture {
protected:
    hostkit::Status Save(MemoryImage& image, int64_t* size = nullptr) {
        return hostkit::SavePcx(session_, image, fileRef_, size);
    }
};

// A pattern with runs of several lengths and some variety, below `values`.
uint8_t Pattern(int x, int y, int values) { return (uint8_t)(((x / 3) * 7 + y * 5 + (x % 5 == 0)) % values); }

// MakeImage uses only mode, width, height and colors. The fields from bitsPerPixel on are what the
// saved file is expected to hold, so they never influence the image itself.
struct KindCase {
    const char* name;
    ImageMode mode;
    int width, height;
    int colors;  // indexed: palette entries
    int bitsPerPixel, planes, bytesPerLine, paletteInfo;
    // True when a 256-colour palette of 769 bytes, a marker byte and 768 colour bytes, is expected
    // at the end of the file.
    bool trailingPalette;
};

// Joins the fixture with a case, so that each TEST_P on it runs once for every KindCase in the
// list below.
class SaveKinds : public SaveSequence, public ::testing::WithParamInterface<KindCase> {};

MemoryImage MakeImage(const KindCase& c) {
    hostkit::ImageInfo info = pcxtest::Info(c.mode, c.width, c.height);
    info.paletteSize = c.colors;
    // All 256 entries are filled even when paletteSize is smaller. No two are alike, since green
    // alone differs in each, so a wrong index always shows as a wrong colour. Entry 2, for
    // example, is 74, 253, 25.
    for (int i = 0; i < 256; i++) info.palette[i] = Color{(uint8_t)(i * 37), (uint8_t)(255 - i), (uint8_t)(i * 11 + 3)};
    MemoryImage image(info);
    for (int y = 0; y < c.height; y++) {
        uint8_t* row = image.Row(y);
        for (int x = 0; x < c.width; x++) {
            switch (c.mode) {
                case ImageMode::Bitmap:
                    // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1.
                    if (Pattern(x, y, 3) == 0) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
                    break;
                // Pattern stays below 7, so the grays run from 0 to 240 in steps of 40 and never
                // wrap.
                case ImageMode::Gray: row[x] = (uint8_t)(Pattern(x, y, 7) * 40); break;
                case ImageMode::Indexed: row[x] = Pattern(x, y, c.colors); break;
                case ImageMode::RGB:
                case ImageMode::RGBA: {
                    int n = c.mode == ImageMode::RGBA ? 4 : 3;
                    row[n * x] = (uint8_t)(Pattern(x, y, 5) * 60);
                    // These values are above 0xC0, where PCX cannot store a byte as it is and
                    // needs a run count before it, even for a single pixel.
                    row[n * x + 1] = (uint8_t)(200 + y);
                    // The remainder binds first and is 52, so the four values are 52, 122, 192
                    // and, after wrapping at 256, 6. The third is exactly 0xC0, the lowest byte
                    // that needs a run count.
                    row[n * x + 2] = (uint8_t)(Pattern(x + 1, y, 4) * 70 + 0xC0 % 70);
                    // Alpha varies over 0, 120 and 240 so that any mixing of it into the colours
                    // would show up as wrong pixels.
                    if (n == 4) row[n * x + 3] = (uint8_t)(Pattern(x, y + 1, 3) * 120);
                    break;
                }
            }
        }
    }
    return image;
}

// The colour a pixel of the source should show.
Color Expected(MemoryImage& image, int x, int y) {
    const hostkit::ImageInfo& info = image.Info();
    const uint8_t* row = image.Row(y);
    switch (info.mode) {
        // A set bit is black and a clear one white.
        case ImageMode::Bitmap: return (row[x / 8] & (0x80 >> (x % 8))) ? Color{0, 0, 0} : Color{255, 255, 255};
        case ImageMode::Gray: return Color{row[x], row[x], row[x]};
        case ImageMode::Indexed: return info.palette[row[x]];
        case ImageMode::RGB: return Color{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        // Alpha is ignored rather than blended: the file must carry the plain red, green and blue.
        case ImageMode::RGBA: return Color{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    }
    return {};
}

// Checks the header and size first and the pixels last, because the pixel part depends on an
// outside tool and is skipped without it.
TEST_P(SaveKinds, HeaderSizeAndPixels) {
    const KindCase& c = GetParam();
    MemoryImage image = MakeImage(c);
    CreateFile();
    int64_t size = 0;
    hostkit::Status status = Save(image, &size);
    ASSERT_TRUE(status.ok()) << status.message;

    std::vector<uint8_t> file = FileBytes();
    // The fixed offsets read below all lie within the first 128 bytes, so a shorter file has to
    // end the test here.
    ASSERT_GT(file.size(), 128u);
    EXPECT_EQ((int64_t)file.size(), size);
    // The estimate made before writing has to equal the real length exactly, not just bound it.
    EXPECT_EQ(host().minFileBytes, (int32_t)file.size());
    EXPECT_EQ(file[0], 10);
    EXPECT_EQ(file[1], 5);
    EXPECT_EQ(file[2], 1);
    EXPECT_EQ(file[3], c.bitsPerPixel);
    // PCX stores the last column and row rather than the size, so a width of 100 is written as 99.
    EXPECT_EQ(Word(file, 8), c.width - 1);
    EXPECT_EQ(Word(file, 10), c.height - 1);
    // MakeImage sets no resolution, so this is the value expected for an image that leaves it
    // alone.
    EXPECT_EQ(Word(file, 12), 72);
    EXPECT_EQ(Word(file, 14), 72);
    EXPECT_EQ(file[65], c.planes);
    EXPECT_EQ(Word(file, 66), c.bytesPerLine);
    EXPECT_EQ(Word(file, 68), c.paletteInfo);
    if (c.trailingPalette) {
        // The marker comes right before the 768 palette bytes, thus 769 bytes from the end.
        EXPECT_EQ(file[file.size() - 769], 12);
    }
    EXPECT_EQ(memory_.LiveBufferCount(), 0);
    // Palettes of more than 16 colours are read once more first, to learn
    // which indices the pixels use.
    int passes = c.mode == ImageMode::Indexed && c.colors > 16 ? 3 : 2;
    // The two passes common to all kinds are the size estimate and the write. A source that was
    // not rewound before the second would have no rows left to give.
    EXPECT_EQ(image.rewinds(), passes) << "one rewind before each pass over the rows";

    std::string ppm = pcxtest::RunFilter("pcxtoppm", file);
    if (ppm.empty()) GTEST_SKIP() << "pcxtoppm unavailable or refused the file";
    int w = 0, h = 0;
    std::vector<uint8_t> pixels = pcxtest::PpmPixels(ppm, &w, &h);
    // PpmPixels leaves both sizes at 0 when it cannot read the output, so these two assertions
    // also keep the loop below from indexing an empty vector.
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    int wrong = 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            Color want = Expected(image, x, y);
            const uint8_t* got = &pixels[((size_t)y * w + x) * 3];
            // At most five pixels are reported, because the count is raised only on a mismatch and
            // tested before it grows. One shifted row would otherwise flood the log.
            if (Color{got[0], got[1], got[2]} != want && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << (int)got[0] << " " << (int)got[1] << " "
                              << (int)got[2] << " instead of " << (int)want.r << " " << (int)want.g << " "
                              << (int)want.b;
            }
        }
    }
}

// Collects what the reader hands over, as colours.
class ColorSink : public hostkit::ImageSink {
public:
    hostkit::Status Begin(const hostkit::ImageInfo& info) override {
        // WriteRows takes the width, mode and palette from this copy, so Begin has to come before
        // any rows.
        info_ = info;
        return hostkit::Status::Ok();
    }
    // Rows lie stride bytes apart, which may be more than their pixels need. Colours are appended
    // left to right, row after row, so pixel x, y ends up at y * width + x as long as the rows
    // arrive from the top.
    hostkit::Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        for (int k = 0; k < count; k++) {
            const uint8_t* row = rows + (size_t)k * stride;
            for (int x = 0; x < info_.width; x++) {
                switch (info_.mode) {
                    case ImageMode::Bitmap:
                        // The same reading of bits as in Expected, so that both sides can be
                        // compared as colours whatever mode the reader chose.
                        colors.push_back((row[x / 8] & (0x80 >> (x % 8))) ? Color{0, 0, 0} : Color{255, 255, 255});
                        break;
                    case ImageMode::Gray: colors.push_back(Color{row[x], row[x], row[x]}); break;
                    case ImageMode::Indexed: colors.push_back(info_.palette[row[x]]); break;
                    case ImageMode::RGB: colors.push_back(Color{row[3 * x], row[3 * x + 1], row[3 * x + 2]}); break;
                    case ImageMode::RGBA: colors.push_back(Color{row[4 * x], row[4 * x + 1], row[4 * x + 2]}); break;
                }
            }
        }
        return hostkit::Status::Ok();
    }
    // Nothing to finish: the test itself checks that the number of colours is complete.
    hostkit::Status End() override { return hostkit::Status::Ok(); }
    hostkit::ImageInfo info_;
    std::vector<Color> colors;
};

// Compares colours instead of raw rows, since the reader may hand back another mode than the one
// saved.
TEST_P(SaveKinds, OpensAgainWithTheSameColors) {
    const KindCase& c = GetParam();
    MemoryImage image = MakeImage(c);
    CreateFile();
    ASSERT_TRUE(Save(image).ok());
    std::vector<uint8_t> file = FileBytes();
    int16_t ref = tb::OpenMemoryFile(file.data(), file.size());
    // A session of its own, so that nothing the saving session still holds can help the reader.
    hostkit::Session reader(main_entry);
    ColorSink sink;
    hostkit::Status status = hostkit::ReadPcx(reader, ref, sink);
    // Closed before the assertion, which would leave the function on failure with the file still
    // open.
    tb::CloseFile(ref);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(sink.info_.width, c.width);
    EXPECT_EQ(sink.info_.height, c.height);
    // The loop below indexes by position, so the count must be right first.
    ASSERT_EQ(sink.colors.size(), (size_t)c.width * c.height);
    for (int y = 0, wrong = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++)
            if (sink.colors[(size_t)y * c.width + x] != Expected(image, x, y) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
}

// Four-plane rows are expected at one bit per pixel in whole bytes: 20 pixels give 3 and 33 give
// 5. The other kinds come out even: 100 bitmap pixels need 13 bytes and get 14, and 101 gray ones
// get 102. Sixteen and Seventeen stand on either side of the step from four planes to eight bits
// with a trailing palette, and the cases one to three pixels wide have rows that fill only part of
// a byte.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, SaveKinds,
    ::testing::Values(
        KindCase{"Bitmap", ImageMode::Bitmap, 100, 5, 0, 1, 1, 14, 1, false},
        KindCase{"Gray", ImageMode::Gray, 101, 4, 0, 8, 1, 102, 2, true},
        KindCase{"Rgb", ImageMode::RGB, 101, 3, 0, 8, 3, 102, 1, false},
        KindCase{"Sixteen", ImageMode::Indexed, 20, 6, 16, 1, 4, 3, 1, false},
        KindCase{"Five", ImageMode::Indexed, 9, 4, 5, 1, 4, 2, 1, false},
        KindCase{"Two", ImageMode::Indexed, 33, 3, 2, 1, 4, 5, 1, false},
        KindCase{"Twelve", ImageMode::Indexed, 16, 3, 12, 1, 4, 2, 1, false},
        KindCase{"ThreeWide", ImageMode::Indexed, 3, 4, 16, 1, 4, 1, 1, false},
        KindCase{"TwoWideSixteen", ImageMode::Indexed, 2, 4, 16, 1, 4, 1, 1, false},
        KindCase{"OneWideSixteen", ImageMode::Indexed, 1, 4, 16, 1, 4, 1, 1, false},
        KindCase{"Seventeen", ImageMode::Indexed, 40, 3, 17, 8, 1, 40, 1, true},
        KindCase{"Full", ImageMode::Indexed, 64, 3, 256, 8, 1, 64, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A 256-entry palette whose slots from 16 up all hold one colour looks, to
// the module, like 16 colours; pixels of index 16 and above must keep that
// colour instead of being packed modulo 16.
TEST_F(SaveSequence, UniformPaletteTailKeepsItsColor) {
    hostkit::ImageInfo info = pcxtest::Info(ImageMode::Indexed, 8, 2);
    info.paletteSize = 256;
    // The first 16 entries are distinct reds, and none of them equals the colour of the tail.
    for (int i = 0; i < 256; i++) info.palette[i] = i < 16 ? Color{(uint8_t)i, 0, 0} : Color{9, 9, 9};
    MemoryImage image(info);
    // Columns 0 to 3 use indices 0 to 3, columns 4 to 7 use 204 to 207. Taken modulo 16 those
    // would become 12 to 15 and show dark reds instead of 9, 9, 9.
    for (int x = 0; x < 8; x++) image.Row(0)[x] = image.Row(1)[x] = (uint8_t)(x < 4 ? x : 200 + x);
    CreateFile();
    ASSERT_TRUE(Save(image).ok());
    std::string ppm = pcxtest::RunFilter("pcxtoppm", FileBytes());
    if (ppm.empty()) GTEST_SKIP() << "pcxtoppm unavailable";
    int w = 0, h = 0;
    std::vector<uint8_t> px = pcxtest::PpmPixels(ppm, &w, &h);
    ASSERT_EQ(w, 8);
    for (int x = 0; x < 8; x++) {
        Color want = info.palette[image.Row(0)[x]];
        EXPECT_EQ((Color{px[3 * x], px[3 * x + 1], px[3 * x + 2]}), want) << x;
    }
}

TEST_F(SaveSequence, ResolutionComesFromTheImage) {
    hostkit::ImageInfo info = pcxtest::Info(ImageMode::Gray, 4, 1);
    info.dpiX = 300;
    // A fraction, to tell rounding from truncation: 151 is expected below, where cutting it off
    // would give 150.
    info.dpiY = 150.5;
    MemoryImage image(info);
    CreateFile();
    ASSERT_TRUE(Save(image).ok());
    std::vector<uint8_t> file = FileBytes();
    EXPECT_EQ(Word(file, 12), 300);
    EXPECT_EQ(Word(file, 14), 151);
}

// Rows a source lends in place, at its own stride, make the same file as
// rows it copies out: split into planes, or indices turned into the
// module's on their way.
TEST_F(SaveSequence, RowsLentInPlaceMakeTheSameFileAsRowsCopiedOut) {
    // Hands out the image's rows copied, or lent from a copy of its own
    // whose rows lie `pad` bytes further apart.
    class Lender : public hostkit::ImageSource {
    public:
        Lender(MemoryImage& image, bool lend, size_t pad) : image_(image), lend_(lend) {
            rowBytes_ = hostkit::RowBytes(image.Info());
            stride_ = rowBytes_ + pad;
            // The padding keeps the value 0xEE, so code that steps by the row length or encodes
            // the padding produces a different file.
            rows_.assign(stride_ * (size_t)image.Info().height, 0xEE);
            for (int y = 0; y < image.Info().height; y++)
                std::memcpy(rows_.data() + (size_t)y * stride_, image.Row(y), rowBytes_);
        }
        const hostkit::ImageInfo& Info() const override { return image_.Info(); }
        // Copies the next rows to the caller's own stride. It shares next_ with RowsInPlace, so
        // both ways of reading move through the image together.
        hostkit::Status ReadRows(uint8_t* rows, size_t stride, int count) override {
            for (int k = 0; k < count; k++, next_++)
                std::memcpy(rows + (size_t)k * stride, image_.Row(next_), rowBytes_);
            return hostkit::Status::Ok();
        }
        const uint8_t* RowsInPlace(int count, size_t* stride) override {
            // Null means that nothing is lent, and the rows are then fetched through ReadRows.
            // That path gives the file the others are compared with.
            if (!lend_) return nullptr;
            const uint8_t* rows = rows_.data() + (size_t)next_ * stride_;
            // Lending counts as reading: without this step the next call would lend the same rows
            // again.
            next_ += count;
            *stride = stride_;
            return rows;
        }
        hostkit::Status Rewind() override {
            // Called before each pass, this makes the second one start from the top row as well.
            next_ = 0;
            return hostkit::Status::Ok();
        }

    private:
        // Held by reference, so the image must outlive the source.
        MemoryImage& image_;
        bool lend_;
        size_t rowBytes_ = 0, stride_ = 0;
        std::vector<uint8_t> rows_;
        int next_ = 0;
    };
    // RGB and RGBA cover the split into planes, 16 and 200 colours the two ways of storing
    // indices.
    for (auto [mode, colors] : {std::pair{ImageMode::RGB, 0}, std::pair{ImageMode::RGBA, 0},
                                std::pair{ImageMode::Indexed, 16}, std::pair{ImageMode::Indexed, 200}}) {
        SCOPED_TRACE(testing::Message() << "mode " << (int)mode << ", " << colors << " colors");
        // MakeImage reads only the mode, the size and the colour count; the other values here are
        // fillers.
        MemoryImage image = MakeImage(KindCase{"", mode, 67, 9, colors, 8, 3, 68, 1, false});
        std::vector<std::vector<uint8_t>> files;
        // Copied, lent without padding, and lent with 13 extra bytes per row: an RGB row of 201
        // bytes then lies 214 bytes from the next.
        for (auto [lend, pad] : {std::pair{false, 0}, std::pair{true, 0}, std::pair{true, 13}}) {
            Lender source(image, lend, (size_t)pad);
            CreateFile();
            ASSERT_TRUE(hostkit::SavePcx(session_, source, fileRef_).ok());
            files.push_back(FileBytes());
        }
        // Three empty files would also be equal, so the first must hold more than a header.
        ASSERT_GT(files[0].size(), 128u);
        EXPECT_EQ(files[1], files[0]) << "lent at the row length";
        EXPECT_EQ(files[2], files[0]) << "lent with padded rows";
    }
}

// 32768 is one past the largest signed 16-bit number. Zero and negative sizes get a different
// code, as they are bad parameters rather than images that are too large.
TEST_F(SaveSequence, SizesThePcxLayoutCannotHoldAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        int width, height;
        int16_t code;
    } cases[] = {{32768, 1, kErrTooLarge}, {1, 40000, kErrTooLarge}, {0, 5, kErrBadParams}, {5, 0, kErrBadParams},
                 {-3, 5, kErrBadParams}};
    for (const Case& c : cases) {
        hostkit::ImageInfo info = pcxtest::Info(ImageMode::Gray, c.width, c.height);
        info.width = c.width;
        info.height = c.height;
        MemoryImage image(pcxtest::Info(ImageMode::Gray, 1, 1));
        // Claims the size under test through Info while holding a single pixel, so no huge or
        // negative size has to be allocated. The save must therefore refuse on the size alone,
        // before it asks for rows.
        struct Sized : MemoryImage {
            hostkit::ImageInfo fake;
            Sized(hostkit::ImageInfo i) : MemoryImage(pcxtest::Info(ImageMode::Gray, 1, 1)), fake(i) {}
            const hostkit::ImageInfo& Info() const override { return fake; }
        } sized(info);
        CreateFile();
        hostkit::Status status = Save(sized);
        EXPECT_FALSE(status.ok()) << c.width << "x" << c.height;
        EXPECT_EQ(status.code, c.code) << c.width << "x" << c.height;
        EXPECT_FALSE(status.message.empty());
        EXPECT_TRUE(FileBytes().empty());
    }
}

TEST_F(SaveSequence, ProgressCoversEveryRowOfBothPasses) {
    // Ten rows arrive in chunks of 4, 4 and 2, yet progress is expected after every single row.
    MemoryImage image(pcxtest::Info(ImageMode::Gray, 16384, 10));  // chunks of 4 rows
    std::vector<int> done;
    session_.SetHooks({nullptr, [&](int d, int total) {
                           EXPECT_EQ(total, 10);
                           done.push_back(d);
                       },
                       nullptr});
    CreateFile();
    ASSERT_TRUE(Save(image).ok());
    // The count starts again at 1 in the second pass and the total stays 10, which makes 20 calls
    // in all.
    std::vector<int> want;
    for (int pass = 0; pass < 2; pass++)
        for (int i = 1; i <= 10; i++) want.push_back(i);
    EXPECT_EQ(done, want);
}

// Failures injected into the file calls of the write pass. The header takes
// one positioning and one write; the data of this image take two blocks of
// the I/O buffer (the second is the final flush); the palette one
// positioning and one write.
struct FaultCase {
    const char* name;
    tb::Routine routine;
    // Which call of the routine fails, counted from 1.
    int n;
    bool dataComplete;  // the data section reached the file
};

class SaveFaults : public SaveSequence, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SaveFaults, TheFileManagersCodeReachesTheHost) {
    const FaultCase& c = GetParam();
    hostkit::ImageInfo info = pcxtest::Info(ImageMode::Gray, 300, 300);
    MemoryImage image(info);
    // Noise hardly ever has runs, so the 90000 pixels cannot shrink. About a quarter of them are
    // 0xC0 or above and take two bytes, giving roughly 112500 bytes: more than one block of 65532
    // and less than two.
    uint32_t seed = 7;
    for (int y = 0; y < 300; y++)
        for (int x = 0; x < 300; x++) image.Row(y)[x] = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
    CreateFile();
    tb::FailNthCall(c.routine, c.n, ioErr);
    hostkit::Status status = Save(image);
    EXPECT_EQ(status.code, ioErr);
    EXPECT_EQ(status.outcome, hostkit::Outcome::Failed);
    EXPECT_EQ(memory_.LiveBufferCount(), 0) << "the finish step released the buffers";
    std::vector<uint8_t> file = FileBytes();
    // The estimate is finished before the first write, so it still tells the full length of the
    // file after the write pass has failed.
    int32_t estimate = host().minFileBytes;
    ASSERT_GT(estimate, 65532 + 128 + 769) << "the image needs two blocks";
    // Without the 769 palette bytes the estimate is header plus data. A file that reaches this
    // length but not the whole estimate has all its data and lacks a complete palette.
    if (c.dataComplete) {
        EXPECT_GE(file.size(), (size_t)(estimate - 769));
        EXPECT_LT(file.size(), (size_t)estimate);
    } else {
        EXPECT_LT(file.size(), (size_t)(estimate - 769));
    }
}

// Counted over the whole save, FSWrite is called for the header, the first block, the final flush
// and the palette in that order, and SetFPos for the header and then the palette.
INSTANTIATE_TEST_SUITE_P(
    WritePass, SaveFaults,
    ::testing::Values(FaultCase{"HeaderPosition", tb::Routine::SetFPos, 1, false},
                      FaultCase{"Header", tb::Routine::FSWrite, 1, false},
                      FaultCase{"DataBlock", tb::Routine::FSWrite, 2, false},
                      FaultCase{"FinalFlush", tb::Routine::FSWrite, 3, false},
                      FaultCase{"PalettePosition", tb::Routine::SetFPos, 2, true},
                      FaultCase{"Palette", tb::Routine::FSWrite, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that reserves the file's space is told its size once, between the
// passes: nothing is written yet, and the finished file has that size.
TEST_F(SaveSequence, SizeIsToldBeforeTheFirstByteIsWritten) {
    MemoryImage image(pcxtest::Info(ImageMode::RGB, 37, 9));
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 37 * 3; x++) image.Row(y)[x] = (uint8_t)(Pattern(x, y, 5) * 50);
    CreateFile();
    std::vector<int64_t> told;
    // Starts at -1 so that a length of 0 can only come from GetEOF inside the callback.
    int32_t eofWhenTold = -1;
    int64_t size = 0;
    hostkit::Status status = hostkit::SavePcx(session_, image, fileRef_, &size, [&](int64_t bytes) {
        told.push_back(bytes);
        GetEOF(fileRef_, &eofWhenTold);
    });
    ASSERT_TRUE(status.ok()) << status.message;
    // Exactly one call, asserted before told[0] is read.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], size);
    EXPECT_GT(size, 128);
    EXPECT_EQ(eofWhenTold, 0);
    EXPECT_EQ((int64_t)FileBytes().size(), size);
}

TEST_F(SaveSequence, DiskFullIsReportedInWords) {
    MemoryImage image(pcxtest::Info(ImageMode::RGB, 50, 50));
    // Neighbouring samples of one plane differ by 21, so there are no runs and the 7500 samples
    // take at least as many bytes, far beyond the limit of 1000.
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 150; x++) image.Row(y)[x] = (uint8_t)(x * 7 + y);
    CreateFile();
    tb::SetFileSizeLimit(fileRef_, 1000);
    hostkit::Status status = Save(image);
    EXPECT_EQ(status.code, dskFulErr);
    EXPECT_NE(status.message.find("disk is full"), std::string::npos) << status.message;
}

TEST_F(SaveSequence, StoppingDuringEitherPassCancelsAndReleasesTheBuffers) {
    // Calls of testAbort: rows 1-6 of the estimate, then rows 1-6 of the write.
    for (int stopAt : {1, 4, 6, 7, 12}) {
        MemoryImage image(pcxtest::Info(ImageMode::Gray, 16384, 6));
        int calls = 0;
        // The hook says stop at one call only and would let the save go on if asked again, so a
        // single yes has to be enough. The count runs over both passes: 7 is the first row of the
        // write and 12 its last.
        session_.SetHooks({[&] { return ++calls == stopAt; }, nullptr, nullptr});
        CreateFile();
        hostkit::Status status = Save(image);
        EXPECT_EQ(status.outcome, hostkit::Outcome::Cancelled) << stopAt;
        EXPECT_EQ(status.code, userCanceledErr) << stopAt;
        EXPECT_EQ(memory_.LiveBufferCount(), 0) << stopAt;
        std::vector<uint8_t> file = FileBytes();
        if (stopAt <= 6) {
            EXPECT_TRUE(file.empty()) << "nothing is written after a cancelled estimate";
        } else {
            // The header is written before the first row of the write pass asks whether to stop.
            // Even at call 12, after the last row, the palette must stay out.
            EXPECT_GE(file.size(), 128u);
            EXPECT_LT(file.size(), (size_t)host().minFileBytes) << "no palette after a cancelled write";
        }
    }
}

// A module whose estimate is one byte off: the host must notice.
void MisreportingEntry(int32_t selector, HostParamBlock* block, intptr_t* data, int16_t* result) {
    main_entry(selector, block, data, result);
    // Only a successful estimate is altered, and both bounds move together so that they still
    // agree with each other. The module then writes its true length, one byte less than announced.
    if (selector == kSelectorEstimateFinish && *result == 0) {
        block->minFileBytes += 1;
        block->maxFileBytes += 1;
    }
}

TEST(SaveSizeCheck, AFileThatDiffersFromItsEstimateFailsTheSave) {
    // Uses a session of its own because the entry point is fixed when the session is made.
    hostkit::Session session(MisreportingEntry);
    int16_t ref = tb::CreateMemoryFile();
    MemoryImage image(pcxtest::Info(ImageMode::Gray, 10, 3));
    int64_t size = -1;
    hostkit::Status status = hostkit::SavePcx(session, image, ref, &size);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message.find("estimate"), std::string::npos) << status.message;
    // A failed save leaves the caller's size as it was.
    EXPECT_EQ(size, -1);
    tb::CloseFile(ref);
}

}  // namespace

// Opening PCX files end to end: the host's read sequence through main_entry,
// every kind of file built here checked pixel by pixel against the colours
// its file indices stand for, short and empty files, cancelling, the chunk
// protocol, and the damaged files of the corpus.
#include "collecting_sink.h"
#include "pcx.h"
#include "pcx_builder.h"
#include "sequences.h"
#include "session.h"
#include "test_memory.h"
#include "toolbox_control.h"
#include "ui_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

using hostkit::Color;
using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;
using pcxtest::PcxFields;
using Bytes = std::vector<uint8_t>;
using pcxtest::CollectingSink;

// Fixture that drives the module as a host does: Read opens bytes in memory as the file and hands
// them to hostkit::ReadPcx, which passes the image on to a sink. The member order matters, since
// memory_ is built on session_, so session_ must be declared first and is destroyed last.
class ReadSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        tb::ResetFaults();
        pcxtest::ReopenModuleResources();
    }
    // Runs after each test, those with a failed or cancelled read included, so the buffer count
    // also checks the error paths.
    void TearDown() override {
        if (ref_) tb::CloseFile(ref_);
        EXPECT_EQ(memory_.LiveBufferCount(), 0) << "read finish releases every buffer";
    }
    // A test may read several files in turn. The file of the last read is closed here before its
    // reference is overwritten, and the final one in TearDown. The session stays the same, so
    // state left by one read would meet the next.
    Status Read(const Bytes& file, CollectingSink& sink, hostkit::OperationNotes* notes = nullptr) {
        if (ref_) tb::CloseFile(ref_);
        ref_ = tb::OpenMemoryFile(file.data(), file.size());
        return hostkit::ReadPcx(session_, ref_, sink, notes);
    }
    // Reads a file that must open.
    void ReadOk(const Bytes& file, CollectingSink& sink) {
        // ASSERT_TRUE leaves this helper only, not the test that called it; callers wrap the call
        // in ASSERT_NO_FATAL_FAILURE to stop there too.
        Status s = Read(file, sink);
        ASSERT_TRUE(s.ok()) << s.message;
    }

    hostkit::Session session_{main_entry};
    pcxtest::TestMemory memory_{session_};
    // 0 stands for no open file.
    int16_t ref_ = 0;
};

// ---------------------------------------------------------------- every kind

enum class Colors { None, Header, BuiltIn, Trailing };

// One kind of file. bytesPerLine is the length of one plane's part, not of the whole scanline: 4
// planes of 2 bytes make 8. colors says where the expected palette comes from, and is None for
// grey and RGB, whose samples are compared directly.
struct KindCase {
    const char* name;
    int bits, planes, version, bytesPerLine;
    Colors colors;
    // The grey cases set 2, which is what tells 8-bit, one-plane greyscale from an indexed image.
    int paletteInfo = 1;
};

// 13 pixels also end inside a byte: at 1 bit they take one byte and 5 bits, at 2 bits three bytes
// and one pixel, at 4 bits six bytes and one pixel.
constexpr int kWidth = 13;  // odd, so W = 14 differs from the width
constexpr int kHeight = 5;

// Expected colours, by file index, for files of version 3. KindFile fills the header's colour map
// of those files as well, and the reader must not take its colours from there.
const Color kBuiltIn[16] = {{0, 0, 0},       {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                            {170, 0, 0},     {170, 0, 170},  {170, 170, 0},  {132, 132, 132},
                            {198, 198, 198}, {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                            {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// How many different values the test pixels take. An 8-bit file with header colours stays below
// 16, because the header map has no more entries to compare with. Otherwise the bits of a pixel
// decide: 3 planes of 1 bit give 8, one plane of 4 bits gives 16.
int ValuesOf(const KindCase& c) {
    if (c.bits == 8) return c.colors == Colors::Trailing ? 256 : c.colors == Colors::None ? 256 : 16;
    return 1 << (c.bits * c.planes);
}

// The file index of pixel (x, y), or its sample for greyscale and RGB.
int FileIndex(int x, int y, int plane, int values) { return (x * 7 + y * 3 + plane * 50) % values; }

// The file's bytes of one scanline.
Bytes Scanline(const KindCase& c, int y) {
    int values = ValuesOf(c);
    // Planes are stored one after another at 1 and 8 bits. At 2 and 4 bits the pixels are packed
    // into a single part.
    int parts = c.bits == 1 ? c.planes : c.bits == 8 ? c.planes : 1;
    // Starts as zeros, so the bits can be set with |= and whatever lies past the last pixel stays
    // 0.
    Bytes line((size_t)parts * (size_t)c.bytesPerLine, 0);
    for (int p = 0; p < parts; p++) {
        uint8_t* part = line.data() + (size_t)p * (size_t)c.bytesPerLine;
        for (int x = 0; x < kWidth; x++) {
            // At 8 bits each plane holds samples of its own. At 1 bit the planes hold the bits of
            // one shared index, so the plane must not change the value.
            int f = FileIndex(x, y, c.bits == 8 ? p : 0, values);
            if (c.bits == 8) {
                // Parts shorter than the width lose the pixels that do not fit, which the
                // short-part test depends on; without the check they would run into the next plane
                // or past the line.
                if (x < c.bytesPerLine) part[x] = (uint8_t)f;
            } else if (c.bits == 1) {
                // Plane p holds bit p of the index, leftmost pixel in the highest bit. Pixel 9 is
                // byte 1, mask 0x40; index 5 sets it in planes 0 and 2.
                if (x / 8 < c.bytesPerLine && (f >> p) & 1) part[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            } else {
                int perByte = 8 / c.bits;
                if (x / perByte < c.bytesPerLine) {
                    // The leftmost pixel takes the high bits. At 2 bits, pixel 0 is shifted by 6
                    // and pixel 3 by 0; at 4 bits, pixel 0 by 4 and pixel 1 by 0.
                    part[x / perByte] |= (uint8_t)(f << (8 - c.bits * (x % perByte + 1)));
                }
            }
        }
    }
    return line;
}

// The header's colour map is filled for each kind, even where the colours are to come from
// elsewhere; a trailing palette is added only for Colors::Trailing.
Bytes KindFile(const KindCase& c) {
    PcxFields f = pcxtest::KindFields(c.version, c.bits, c.planes, kWidth, kHeight, c.bytesPerLine);
    f.paletteInfo = (uint16_t)c.paletteInfo;
    f.colorMap = pcxtest::TestColorMap();
    std::vector<Bytes> lines;
    for (int y = 0; y < kHeight; y++) lines.push_back(Scanline(c, y));
    return pcxtest::PcxFile(f, lines, c.colors == Colors::Trailing ? pcxtest::TrailingPalette(pcxtest::TestPalette256()) : Bytes{});
}

// f is the file's own index, before any reversal by the module. Header and BuiltIn have 16
// colours, so f must stay below the count ValuesOf gives.
Color ColorOf(const KindCase& c, int f) {
    switch (c.colors) {
        case Colors::Header: return pcxtest::TestColorMap()[f];
        case Colors::BuiltIn: return kBuiltIn[f];
        case Colors::Trailing: return pcxtest::TestPalette256()[f];
        case Colors::None: break;
    }
    return Color{};
}

// Each sample of the image read into sink, from column fromX on, against
// want(x, y, channel).
void ExpectSamples(const CollectingSink& sink, int channels, int fromX, const std::function<int(int, int, int)>& want) {
    // The file keeps planes apart, while the sink's rows hold the channels of a pixel side by
    // side; sample p of pixel x is therefore at x * channels + p.
    for (int y = 0; y < kHeight; y++)
        for (int x = fromX; x < kWidth; x++)
            for (int p = 0; p < channels; p++)
                ASSERT_EQ(sink.Row(y)[x * channels + p], want(x, y, p)) << x << "," << y << "," << p;
}

// bytesPerLine is varied on purpose. 13 pixels need 2 bytes at 1 bit, 4 at 2 bits, 7 at 4 bits and
// 13 at 8 bits; the larger values here add padding that must not show up as pixels.
const KindCase kIndexed[] = {
    {"1 bit, 2 planes", 1, 2, 5, 2, Colors::Header},
    {"1 bit, 3 planes", 1, 3, 5, 2, Colors::Header},
    {"1 bit, 4 planes", 1, 4, 5, 2, Colors::Header},
    {"1 bit, 4 planes, wide parts", 1, 4, 5, 14, Colors::Header},
    {"1 bit, 2 planes, version 3", 1, 2, 3, 2, Colors::BuiltIn},
    {"2 bits, header", 2, 1, 4, 4, Colors::Header},
    {"2 bits, trailing", 2, 1, 5, 4, Colors::Trailing},
    {"4 bits, header", 4, 1, 4, 8, Colors::Header},
    {"4 bits, trailing", 4, 1, 5, 7, Colors::Trailing},
    {"8 bits, header", 8, 1, 4, 14, Colors::Header},
    {"8 bits, trailing", 8, 1, 5, 13, Colors::Trailing},
    {"8 bits, trailing, long lines", 8, 1, 5, 40, Colors::Trailing},
};

// Every pixel arrives as the file's own index, and the palette holds the
// file's colours by index.
TEST_F(ReadSequenceTest, IndexedKindsKeepTheFilesIndicesAndColors) {
    for (const KindCase& c : kIndexed) {
        SCOPED_TRACE(c.name);
        CollectingSink sink;
        ASSERT_NO_FATAL_FAILURE(ReadOk(KindFile(c), sink));
        ASSERT_TRUE(sink.ended_);
        ASSERT_EQ(sink.info_.mode, ImageMode::Indexed);
        ASSERT_EQ(sink.info_.width, kWidth);
        ASSERT_EQ(sink.info_.height, kHeight);
        int values = ValuesOf(c);
        // The palette size follows the depth, not the colours in use: an 8-bit file with 16 header
        // colours still reports 256.
        EXPECT_EQ(sink.info_.paletteSize, c.bits == 8 ? 256 : values);
        // The file's own index, and its color in the palette.
        ExpectSamples(sink, 1, 0, [&](int x, int y, int) { return FileIndex(x, y, 0, values); });
        for (int f = 0; f < values; f++) ASSERT_EQ(sink.info_.palette[f], ColorOf(c, f)) << f;
    }
}

// A sink that looks the colours up itself, and so takes indices in the
// module's order.
class FlipTakingSink : public CollectingSink {
public:
    // Accepting means the host need not turn the indices back. The flip is kept so that the test
    // can undo it itself.
    bool TakesFlippedIndices(uint8_t flip) override {
        flips_.push_back(flip);
        return true;
    }
    // A list rather than one value, so that a second question for the same image would be noticed.
    std::vector<uint8_t> flips_;
};

// Such a sink is asked once, and every pixel it gets is the file's index
// xor the flip it was told, beside the file's own palette: at an odd width,
// where the host rebuilds each row, and at an even one, where the module's
// rows are handed on as they are.
TEST_F(ReadSequenceTest, SinksThatLookColorsUpTakeIndicesInTheModulesOrder) {
    constexpr int kEvenWidth = 14;
    std::vector<Bytes> evenLines;
    for (int y = 0; y < kHeight; y++) {
        Bytes line(kEvenWidth);
        // The largest index is 13 * 7 + 4 * 3 = 103, so the 256 values never wrap and neighbouring
        // pixels differ.
        for (int x = 0; x < kEvenWidth; x++) line[(size_t)x] = (uint8_t)FileIndex(x, y, 0, 256);
        evenLines.push_back(line);
    }
    const Bytes evenFile = pcxtest::PcxFile(pcxtest::KindFields(5, 8, 1, kEvenWidth, kHeight, kEvenWidth), evenLines,
                                            pcxtest::TrailingPalette(pcxtest::TestPalette256()));
    // The finished file together with what to expect of it, so the table's kinds and the
    // even-width file go through the same loop.
    struct Case {
        const char* name;
        Bytes file;
        int width, values;
        std::function<Color(int)> color;
    };
    std::vector<Case> cases;
    // The lambda holds its own copy of the case, so each stored function looks up the colours of
    // its own kind.
    for (const KindCase& c : kIndexed)
        cases.push_back({c.name, KindFile(c), kWidth, ValuesOf(c), [c](int f) { return ColorOf(c, f); }});
    cases.push_back({"8 bits, even width", evenFile, kEvenWidth, 256, [](int f) { return pcxtest::TestPalette256()[f]; }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlipTakingSink sink;
        ASSERT_NO_FATAL_FAILURE(ReadOk(c.file, sink));
        ASSERT_EQ(sink.flips_.size(), 1u);
        const uint8_t flip = sink.flips_[0];
        // With N a power of two, xor with N - 1 is the same as N - 1 - i: of 16 colours, index 5
        // becomes 10. An 8-bit file with header colours has a palette of 256, so its flip is 255
        // although its indices stay below 16.
        EXPECT_EQ(flip, sink.info_.paletteSize - 1);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < c.width; x++) {
                const int f = FileIndex(x, y, 0, c.values);
                ASSERT_EQ(sink.Row(y)[x] ^ flip, f) << x << "," << y;
                // The palette is looked up with the unflipped index: taking flipped pixels does
                // not reorder the colours.
                ASSERT_EQ(sink.info_.palette[(size_t)f], c.color(f)) << f;
            }
    }
}

// Greyscale and RGB samples arrive as the file holds them, whatever the
// file's bytesPerLine: netpbm and ImageMagick write the width itself.
TEST_F(ReadSequenceTest, SamplesOfGreyAndRGB) {
    const KindCase cases[] = {
        {"grey", 8, 1, 4, 14, Colors::None, 2},
        {"RGB, planes W apart", 8, 3, 5, 14, Colors::None},
        {"RGB, planes the width apart", 8, 3, 5, 13, Colors::None},
        {"RGB, long planes", 8, 3, 5, 21, Colors::None},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        CollectingSink sink;
        ASSERT_NO_FATAL_FAILURE(ReadOk(KindFile(c), sink));
        // The third plane reaches 193 and 196 in the last column of rows 3 and 4. Values from 0xC0
        // up cannot stand as plain literals in run-length data, so such samples are covered too.
        ExpectSamples(sink, c.planes, 0, [](int x, int y, int p) { return FileIndex(x, y, p, 256); });
    }
}

// Parts shorter than the width: the pixels they do not reach are 0, as
// grey or RGB samples, and file index N - 1 (the file byte 0xFF) in
// indexed images.
TEST_F(ReadSequenceTest, ShortPartsGiveZeroPixels) {
    const KindCase cases[] = {
        {"grey", 8, 1, 4, 10, Colors::None, 2},
        {"RGB", 8, 3, 5, 9, Colors::None},
        {"4 planes", 1, 4, 5, 1, Colors::Header},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        CollectingSink sink;
        ASSERT_NO_FATAL_FAILURE(ReadOk(KindFile(c), sink));
        int channels = c.bits == 8 ? c.planes : 1;
        // The first column past the stored data: 10 for grey, 9 for RGB, and 8 for the planes of
        // one byte. The columns from there to 12 are checked.
        int reach = c.bits == 8 ? c.bytesPerLine : c.bytesPerLine * 8;
        // A zero pixel in the module's reversed order is the last file index, here 15 of 16.
        int unreached = c.bits == 8 ? 0 : ValuesOf(c) - 1;
        ExpectSamples(sink, channels, reach, [&](int, int, int) { return unreached; });
    }
}

// The module complements bitmap data: 0xF0 becomes 0x0F and 0x3F becomes 0xC0. Rows are 10 pixels
// in 2 bytes, and the 6 unused bits, set in the file, arrive as 0.
TEST_F(ReadSequenceTest, BitmapBitsAreOneForBlack) {
    PcxFields f;
    f.bitsPerPixel = 1;
    f.width = 10;
    f.height = 2;
    f.bytesPerLine = 2;
    // File bits are 1 for white.
    Bytes file = pcxtest::PcxFile(f, {{0xF0, 0xFF}, {0x0F, 0x3F}});
    CollectingSink sink;
    ASSERT_TRUE(Read(file, sink).ok());
    EXPECT_EQ(sink.info_.mode, ImageMode::Bitmap);
    EXPECT_EQ(sink.pixels_, (Bytes{0x0F, 0x00, 0xF0, 0xC0}));
}

TEST_F(ReadSequenceTest, SizeResolutionAndDpi) {
    // The window starts away from the origin, so a size taken from the right and bottom edges
    // alone would be too large. The two resolutions differ to show up swapped axes.
    PcxFields f;
    f.xMin = 3;
    f.yMin = 4;
    f.width = 6;
    f.height = 2;
    f.bytesPerLine = 6;
    f.paletteInfo = 2;
    f.version = 4;
    f.hDpi = 300;
    f.vDpi = 150;
    CollectingSink sink;
    ASSERT_TRUE(Read(pcxtest::PcxFile(f, {Bytes(6, 1), Bytes(6, 2)}), sink).ok());
    EXPECT_EQ(sink.info_.width, 6);
    EXPECT_EQ(sink.info_.height, 2);
    EXPECT_EQ(sink.info_.dpiX, 300.0);
    EXPECT_EQ(sink.info_.dpiY, 150.0);
}

// ---------------------------------------------------------------- short data

TEST_F(ReadSequenceTest, TruncatedFileAlertsOnceAndFills) {
    PcxFields f;
    f.width = 8;
    f.version = 4;
    f.height = 6;
    f.bytesPerLine = 8;
    f.paletteInfo = 2;
    std::vector<Bytes> lines;
    // Neighbouring bytes in a row differ and stay below 0xC0, so there are no runs and a row takes
    // 8 bytes in the file; the cut below counts on that.
    for (int y = 0; y < 6; y++) lines.push_back(Bytes{1, 2, 3, 4, 5, 6, 7, (uint8_t)y});
    Bytes file = pcxtest::PcxFile(f, lines);
    // 147 bytes remain, so row 2 keeps three pixels and rows 3 to 5 have none.
    file.resize(128 + 8 * 2 + 3);  // two rows and three bytes
    CollectingSink sink;
    hostkit::OperationNotes notes;
    Status s = Read(file, sink, &notes);
    ASSERT_TRUE(s.ok()) << s.message;
    EXPECT_TRUE(notes.shortFile);
    // Four rows need filler, yet the user is told once per file.
    EXPECT_EQ(std::count(session_.alertsShown().begin(), session_.alertsShown().end(), (int16_t)kShortFileAlertID), 1);
    EXPECT_EQ(Bytes(sink.Row(1), sink.Row(1) + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 1}));
    EXPECT_EQ(Bytes(sink.Row(2), sink.Row(2) + 8), (Bytes{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    for (int y = 3; y < 6; y++) EXPECT_EQ(Bytes(sink.Row(y), sink.Row(y) + 8), Bytes(8, 0xFF));
}

// A file of header and trailing palette only has no encoded data and gets
// no I/O buffer; the buffer of the read before it is gone by then.
TEST_F(ReadSequenceTest, FileWithoutDataAfterAnotherRead) {
    KindCase first{"first", 8, 1, 5, 13, Colors::Trailing};
    CollectingSink before;
    ASSERT_TRUE(Read(KindFile(first), before).ok());
    // The complete file must raise no alert, so a short-file note in the second read belongs to
    // that read.
    EXPECT_EQ(session_.alertsShown().size(), 0u);

    PcxFields f;
    f.width = 12;
    f.height = 3;
    f.bytesPerLine = 12;
    Bytes empty = pcxtest::PcxFile(f, {}, pcxtest::TrailingPalette(pcxtest::TestPalette256()));
    // 128 bytes of header, no data, and a palette record of 769: a marker byte and 256 colours of
    // 3 bytes.
    ASSERT_EQ(empty.size(), 897u);
    CollectingSink sink;
    hostkit::OperationNotes notes;
    Status s = Read(empty, sink, &notes);
    ASSERT_TRUE(s.ok()) << s.message;
    EXPECT_TRUE(notes.shortFile);
    // Filler is file index 255.
    EXPECT_EQ(sink.pixels_, Bytes(36, 0xFF));
    EXPECT_EQ(sink.info_.palette[255], pcxtest::TestPalette256()[255]);
}

// ---------------------------------------------------------------- protocol

TEST_F(ReadSequenceTest, ChunksProgressAndTheLastCall) {
    PcxFields f;
    f.version = 4;
    f.width = 16384;  // rows of 16384 bytes: four to a chunk
    f.height = 10;
    f.bytesPerLine = 16384;
    f.paletteInfo = 2;
    std::vector<Bytes> lines(10, Bytes(16384, 7));
    Bytes file = pcxtest::PcxFile(f, lines);
    // This test makes the selector calls itself instead of going through ReadPcx, so it has to
    // open the file and put it into the parameter block. Keeping it in ref_ lets TearDown close
    // it.
    ref_ = tb::OpenMemoryFile(file.data(), file.size());

    std::vector<int> done;
    hostkit::HostHooks hooks;
    hooks.progress = [&](int d, int total) {
        done.push_back(d);
        EXPECT_EQ(total, 10);
    };
    session_.SetHooks(hooks);
    HostParamBlock& block = session_.block();
    block.fileRef = ref_;
    ASSERT_EQ(session_.Call(kSelectorReadPrepare), 0);
    EXPECT_EQ(block.dataBudget, 0);
    ASSERT_EQ(session_.Call(kSelectorReadStart), 0);
    std::vector<std::pair<int, int>> areas;
    // Ten rows take three chunks of 4, 4 and 2, then one call without data that ends the image.
    // The limit of 5 keeps a module that never ends from looping for ever.
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(session_.Call(kSelectorReadContinue), 0);
        areas.emplace_back(block.pixelArea.top, block.pixelArea.bottom);
        EXPECT_EQ(block.pixelData == nullptr, i == 3);
        if (block.pixelData == nullptr) break;
    }
    // The closing call leaves an empty area at the bottom edge, 10 to 10.
    EXPECT_EQ(areas, (std::vector<std::pair<int, int>>{{0, 4}, {4, 8}, {8, 10}, {10, 10}}));
    // Progress is reported for each row, not for each chunk.
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Finish is still due after the call without data; it has to give back the buffers that
    // TearDown counts.
    EXPECT_EQ(session_.Call(kSelectorReadFinish), 0);
    EXPECT_EQ(block.pixelData, nullptr);
}

TEST_F(ReadSequenceTest, CancellingMidway) {
    PcxFields f;
    f.width = 8;
    f.version = 4;
    f.height = 20;
    f.bytesPerLine = 8;
    std::vector<Bytes> lines(20, Bytes(8, 3));
    int asked = 0;
    int progressed = 0;
    hostkit::HostHooks hooks;
    // Says stop at the eighth question and at no other, so a single yes must be enough to end the
    // read.
    hooks.shouldStop = [&] { return ++asked == 8; };
    hooks.progress = [&](int, int) { progressed++; };
    session_.SetHooks(hooks);
    CollectingSink sink;
    Status s = Read(pcxtest::PcxFile(f, lines), sink);
    EXPECT_EQ(s.outcome, hostkit::Outcome::Cancelled);
    EXPECT_EQ(s.code, userCanceledErr);
    // The module asks before it reports a row: seven rows are asked about and reported, and the
    // eighth is stopped before its report.
    EXPECT_EQ(progressed, 7);
    EXPECT_FALSE(sink.ended_);
}

TEST_F(ReadSequenceTest, RefusalsInWords) {
    CollectingSink sink;
    // 200 bytes are more than a header, so it is the zero first byte that gets the file refused,
    // not its length.
    Status s = Read(Bytes(200, 0), sink);
    EXPECT_EQ(s.code, kErrCannotRead);
    EXPECT_EQ(s.message, "not a PCX file");

    PcxFields f;
    f.bitsPerPixel = 4;
    f.planeCount = 3;
    s = Read(pcxtest::PcxFile(f, {Bytes(12, 0)}), sink);
    EXPECT_EQ(s.code, kErrCannotRead);
    EXPECT_EQ(s.message, "this kind of PCX image is not supported");

    // A mode the host does not take is no fault of the file.
    session_.block().acceptedModes = (int16_t)(0x0F & ~(1 << kModeRGB));
    // planeCount is still 3 from above, which now makes this a supported RGB file; what stands
    // against it is the mode bit just cleared.
    f.bitsPerPixel = 8;
    s = Read(pcxtest::PcxFile(f, {Bytes(24, 0)}), sink);
    EXPECT_EQ(s.code, kErrBadParams);
    // Put back because the session serves the reads below as well.
    session_.block().acceptedModes = 0x0F;

    PcxFields ok;
    // Version 4 takes its colours from the header, so the file needs no trailing palette.
    ok.version = 4;
    // The last read of the file is the one of the encoded data.
    Bytes file = pcxtest::PcxFile(ok, {Bytes(4, 1)});
    // Starts the call counts afresh, so that the count after the good read is that read's alone.
    tb::ResetFaults();
    ASSERT_TRUE(Read(file, sink).ok());
    // The number of reads the good run made is also the position of its last one, so the same file
    // now fails after its header has been accepted.
    tb::FailNthCall(tb::Routine::FSRead, tb::CallCount(tb::Routine::FSRead), ioErr);
    s = Read(file, sink);
    // A read error comes back as itself, not as kErrCannotRead, which would blame the file's
    // format.
    EXPECT_EQ(s.code, ioErr);
    EXPECT_FALSE(s.message.empty());
}

// ---------------------------------------------------------------- corpus

TEST_F(ReadSequenceTest, CorpusFilesOpenOrFailCleanly) {
    namespace fs = std::filesystem;
    // Counts the files tried, since a folder without matching files would otherwise pass without
    // testing anything.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(PCX_CORPUS_DIR)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".pcx" && ext != ".bin") continue;
        SCOPED_TRACE(entry.path().filename().string());
        seen++;
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CollectingSink sink;
        hostkit::OperationNotes notes;
        Status s = Read(file, sink, &notes);
        std::printf("%s: %s\n", entry.path().filename().c_str(), s.ok() ? "opened" : s.message.c_str());
        if (s.ok()) {
            EXPECT_TRUE(sink.ended_);
            // Damaged files that open must still deliver full rows for the whole height, with
            // filler where data are lacking.
            EXPECT_EQ(sink.pixels_.size(), hostkit::RowBytes(sink.info_) * (size_t)sink.info_.height);
        } else {
            // A refusal needs both a code and words for the user.
            EXPECT_NE(s.code, 0);
            EXPECT_FALSE(s.message.empty());
        }
        std::string name = entry.path().filename().string();
        if (name == "odd_stride.pcx") {
            EXPECT_TRUE(s.ok()) << s.message;
            EXPECT_EQ(sink.info_.width, 371);
        }
        if (name == "p_4_planes.pcx" || name == "pil184.pcx") {
            EXPECT_TRUE(s.ok()) << s.message;
        }
        // 836 bytes: too short for the trailing palette an 8-bit version 5
        // file needs.
        if (name == "01r_00.pcx") {
            // A palette record would have to start at 836 - 769 = 67, inside the 128-byte header,
            // so there is none.
            EXPECT_EQ(s.code, kErrCannotRead);
        }
    }
    EXPECT_GT(seen, 0);
}

// ---------------------------------------------------------------- a peer

// netpbm's ppmtopcx writes 24-bit files whose planes are the width apart.
TEST_F(ReadSequenceTest, ReadsWhatPpmtopcxWrites) {
    // The tool is optional on a test machine; without it the test is skipped, not failed.
    if (std::system("command -v ppmtopcx >/dev/null 2>&1") != 0) GTEST_SKIP() << "ppmtopcx not installed";
    const int w = 5, h = 3;
    Bytes rgb;
    // The samples run from 1 to 221 in steps of 5, so the 15 pixels have different colours and a
    // swapped pixel or channel shows. The last six are above 0xC0.
    for (int i = 0; i < w * h * 3; i++) rgb.push_back((uint8_t)(i * 5 + 1));
    std::string ppm = testing::TempDir() + "read_peer.ppm";
    {
        // The stream lives in a block of its own so that it is closed, and its data written out,
        // before ppmtopcx opens the file.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), (std::streamsize)rgb.size());
    }
    // Without -24bit the tool may choose a palette format, as 15 colours fit one; the comparison
    // below handles both.
    for (const char* option : {"-24bit", ""}) {
        SCOPED_TRACE(option);
        std::string command = std::string("ppmtopcx ") + option + " " + ppm + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        Bytes file;
        // An int, because EOF must stay distinct from a data byte of 0xFF.
        int c;
        while ((c = fgetc(pipe)) != EOF) file.push_back((uint8_t)c);
        // The exit status is known only at pclose; if it is not 0, the bytes collected may be
        // incomplete.
        ASSERT_EQ(pclose(pipe), 0);
        CollectingSink sink;
        Status s = Read(file, sink);
        ASSERT_TRUE(s.ok()) << s.message;
        for (int i = 0; i < w * h; i++) {
            // An indexed result is taken through the palette, so either format is compared by
            // colour with the source pixels.
            Color got = sink.info_.mode == ImageMode::RGB
                            ? Color{sink.pixels_[3 * i], sink.pixels_[3 * i + 1], sink.pixels_[3 * i + 2]}
                            : sink.info_.palette[sink.pixels_[i]];
            ASSERT_EQ(got, (Color{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]})) << i;
        }
    }
    std::remove(ppm.c_str());
}

}  // namespace

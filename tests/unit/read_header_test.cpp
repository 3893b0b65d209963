// The header reader and the colour tables it fills: what is accepted, where
// the sections lie, and which slot each file colour lands in.
#include "module_fixture.h"
#include "pcx_builder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using hostkit::Color;
using pcxtest::PcxFields;
using Bytes = std::vector<uint8_t>;

class HeaderTest : public pcxtest::ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        ASSERT_EQ(AllocateRevertInfo(&g_), 0);
    }
    // As read start calls it, with the revert handle locked.
    int16_t Read(const Bytes& file) {
        OpenFile(file);
        HLock(host().revertInfo);
        int16_t code = ReadHeader(&g_, &kind_);
        HUnlock(host().revertInfo);
        return code;
    }
    FileMap Map() { return *FileMapOf(&g_); }
    Color Slot(int s) { return Color{host().redTable[s], host().greenTable[s], host().blueTable[s]}; }
    void PaintTables(uint8_t v) {
        memset(host().redTable, v, 256);
        memset(host().greenTable, v, 256);
        memset(host().blueTable, v, 256);
    }
    PcxKind kind_{};
};

// A header followed by n bytes of data.
Bytes WithData(const PcxFields& f, size_t n) {
    Bytes file = pcxtest::PcxHeader(f);
    file.resize(128 + n, 0x01);
    return file;
}

Bytes WithTrailer(const PcxFields& f, size_t n, const std::array<Color, 256>& colors) {
    Bytes file = WithData(f, n);
    Bytes trailer = pcxtest::TrailingPalette(colors);
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

PcxFields Kind(int bits, int planes, int version) {
    PcxFields f;
    f.bitsPerPixel = (uint8_t)bits;
    f.planeCount = (uint8_t)planes;
    f.version = (uint8_t)version;
    f.colorMap = pcxtest::TestColorMap();
    return f;
}

TEST_F(HeaderTest, LengthAndFieldChecks) {
    PcxFields mono = Kind(1, 1, 5);
    EXPECT_EQ(Read(Bytes(100, 10)), kErrCannotRead);
    EXPECT_EQ(g_.refusal, kRefusalTooShort);
    EXPECT_EQ(Read(WithData(mono, 0)), kErrCannotRead) << "header alone";
    EXPECT_EQ(g_.refusal, kRefusalNoImageData);
    EXPECT_EQ(Read(WithData(mono, 1)), 0);
    EXPECT_EQ(g_.refusal, kRefusalNone);

    PcxFields f = mono;
    f.manufacturer = 11;
    EXPECT_EQ(Read(WithData(f, 10)), kErrCannotRead);
    EXPECT_EQ(g_.refusal, kRefusalNotPcx);

    f = mono;
    f.xMin = 10;
    f.width = 0;  // xMax 9
    EXPECT_EQ(Read(WithData(f, 10)), kErrCannotRead);
    EXPECT_EQ(g_.refusal, kRefusalEmptyWindow);
    EXPECT_EQ(host().imageColumns, 0);

    // Past 32767 columns the 16-bit count is negative: not an empty window
    // but one too large.
    f = mono;
    f.width = 32768;
    EXPECT_EQ(Read(WithData(f, 10)), kErrCannotRead);
    EXPECT_EQ(g_.refusal, kRefusalWindowTooLarge);

    f = mono;
    f.xMin = 5;
    f.width = 1;
    f.hDpi = 300;
    f.vDpi = 0;
    EXPECT_EQ(Read(WithData(f, 10)), 0);
    EXPECT_EQ(host().imageColumns, 1);
    EXPECT_EQ(host().resolutionH, 0x012C0000);
    EXPECT_EQ(host().resolutionV, 0);

    for (int bits : {0, 3, 24}) {
        EXPECT_EQ(Read(WithData(Kind(bits, 1, 5), 10)), kErrCannotRead) << bits;
        EXPECT_EQ(g_.refusal, kRefusalUnsupportedKind) << bits;
    }
    for (auto [bits, planes] : {std::pair{1, 5}, {8, 2}, {2, 14}, {4, 3}, {1, 0}}) {
        PaintTables(0x42);
        EXPECT_EQ(Read(WithData(Kind(bits, planes, 4), 10)), kErrCannotRead) << bits << " " << planes;
        EXPECT_EQ(g_.refusal, kRefusalUnsupportedKind);
        EXPECT_EQ(Slot(0), (Color{0x42, 0x42, 0x42})) << "a refused file loads no colours";
    }

    f = Kind(8, 1, 5);
    f.bytesPerLine = 0x8000;
    EXPECT_EQ(Read(WithTrailer(f, 10, pcxtest::TestPalette256())), kErrCannotRead);
    EXPECT_EQ(g_.refusal, kRefusalScanlineTooLong);
}

TEST_F(HeaderTest, FileMapAndStateOfAnAcceptedFile) {
    PcxFields f = Kind(1, 1, 5);
    f.width = 20;
    f.bytesPerLine = 4;
    f.paletteInfo = 2;  // a bitmap is no greyscale image
    PaintTables(0x42);
    ASSERT_EQ(Read(WithData(f, 1000 - 128)), 0);
    FileMap map = Map();
    EXPECT_EQ(map.fileLength, 1000);
    EXPECT_EQ(map.headerOffset, 0);
    EXPECT_EQ(map.dataOffset, 128);
    EXPECT_EQ(map.paletteOffset, kPcxNoPalette);
    EXPECT_EQ(g_.dataLeft, 1000u - 128u);
    EXPECT_EQ(kind_.pixelFormat, kFormatMono);
    EXPECT_EQ(kind_.image.colorMode, kModeBitmap);
    EXPECT_EQ(kind_.lineBytes, 4u);
    EXPECT_EQ(kind_.pixelBytes, 3u);
    EXPECT_EQ(Slot(7), (Color{0x42, 0x42, 0x42})) << "a bitmap leaves the tables alone";
}

TEST_F(HeaderTest, HeaderPaletteIsReversed) {
    PcxFields f = Kind(1, 2, 5);
    f.colorMap[0] = {0, 0, 0};
    f.colorMap[1] = {255, 0, 0};
    f.colorMap[2] = {0, 255, 0};
    f.colorMap[3] = {0, 0, 255};
    PaintTables(0x42);
    ASSERT_EQ(Read(WithData(f, 10)), 0);
    EXPECT_EQ(Slot(3), (Color{0, 0, 0}));
    EXPECT_EQ(Slot(2), (Color{255, 0, 0}));
    EXPECT_EQ(Slot(1), (Color{0, 255, 0}));
    EXPECT_EQ(Slot(0), (Color{0, 0, 255}));
    for (int s = 4; s < 256; s++) ASSERT_EQ(Slot(s), Color{}) << s;
}

// Where file colour i lands, for each kind: the slot its complemented
// pixels index. Colours come from the header, the built-in palette or the
// trailing record.
struct PlacementCase {
    const char* name;
    int bits, planes, version;
    bool trailer;
    int values;  // pixel values: file index i shows in slot values - 1 - i
    int colors;  // how many file colours there are to check
    bool builtIn;
};

const PlacementCase kPlacements[] = {
    {"1 bit, 3 planes", 1, 3, 5, false, 8, 8, false},
    {"1 bit, 4 planes", 1, 4, 5, false, 16, 16, false},
    {"2 bits, header", 2, 1, 4, false, 4, 4, false},
    {"2 bits, trailing", 2, 1, 5, true, 4, 4, false},
    {"4 bits, header", 4, 1, 4, false, 16, 16, false},
    {"4 bits, trailing", 4, 1, 5, true, 16, 16, false},
    {"8 bits, header", 8, 1, 4, false, 256, 16, false},
    {"8 bits, trailing", 8, 1, 5, true, 256, 256, false},
    {"version 3, 16 colours", 1, 4, 3, false, 16, 16, true},
    {"version 3, 4 colours", 1, 2, 3, false, 4, 4, true},
    {"version 3, 2 bits", 2, 1, 3, false, 4, 4, true},
    {"version 3, 8 bits", 8, 1, 3, false, 256, 16, true},
};

const Color kBuiltIn[16] = {{0, 0, 0},       {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                            {170, 0, 0},     {170, 0, 170},  {170, 170, 0},  {132, 132, 132},
                            {198, 198, 198}, {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                            {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

TEST_F(HeaderTest, EachFileColorLandsWherePixelsLook) {
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.name);
        PcxFields f = Kind(c.bits, c.planes, c.version);
        auto palette = pcxtest::TestPalette256();
        PaintTables(0x42);
        ASSERT_EQ(Read(c.trailer ? WithTrailer(f, 20, palette) : WithData(f, 20)), 0);
        for (int i = 0; i < c.colors; i++) {
            Color expected = c.trailer ? palette[i] : c.builtIn ? kBuiltIn[i] : f.colorMap[i];
            ASSERT_EQ(Slot(c.values - 1 - i), expected) << "file colour " << i;
        }
        // The slots no pixel of the kind can reach are cleared.
        for (int s = c.values; s < 256; s++) ASSERT_EQ(Slot(s), Color{}) << s;
        EXPECT_EQ(g_.dataLeft, 20u) << "the data end where the record starts";
        EXPECT_EQ(Map().paletteOffset, c.trailer ? 148 : kPcxNoPalette);
    }
}

TEST_F(HeaderTest, TrailingRecordFirstEntryGoesToSlot255) {
    std::array<Color, 256> palette{};
    palette[0] = {1, 2, 3};
    palette[255] = {7, 8, 9};
    ASSERT_EQ(Read(WithTrailer(Kind(8, 1, 5), 100, palette)), 0);
    EXPECT_EQ(Slot(255), (Color{1, 2, 3}));
    EXPECT_EQ(Slot(0), (Color{7, 8, 9}));
    EXPECT_EQ(g_.dataLeft, 100u);
    EXPECT_EQ(Map().paletteOffset, 228);
}

// Without a trailing record, 8-bit files are refused and 2- and 4-bit
// files fall back to their header colours. Files too short to hold
// header and record have a palette offset inside the header or before the
// file, which is no record even where the byte there happens to be 12.
TEST_F(HeaderTest, UnreadableTrailingRecord) {
    struct Case {
        const char* name;
        Bytes (*make)(const PcxFields&);
    };
    const Case cases[] = {
        {"wrong marker", [](const PcxFields& f) {
             Bytes b = WithTrailer(f, 100, pcxtest::TestPalette256());
             b[b.size() - 769] = 10;
             return b;
         }},
        {"shorter than a record", [](const PcxFields& f) { return WithData(f, 300); }},
        {"offset inside the header", [](const PcxFields& f) {
             Bytes b = WithData(f, 800 - 128);
             b[800 - 769] = 12;
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes eight = c.make(Kind(8, 1, 5));
        EXPECT_EQ(Read(eight), kErrCannotRead);
        EXPECT_EQ(g_.refusal, kRefusalMissingPalette);

        // Kinds whose colours fit the header fall back to it.
        for (int bits : {2, 4}) {
            SCOPED_TRACE(bits);
            PcxFields f = Kind((int8_t)bits, 1, 5);
            Bytes file = c.make(f);
            ASSERT_EQ(Read(file), 0);
            EXPECT_EQ(g_.dataLeft, (uint32_t)file.size() - 128u);
            EXPECT_EQ(Map().paletteOffset, kPcxNoPalette);
            int count = bits == 2 ? 4 : 16;
            EXPECT_EQ(Slot(count - 1), f.colorMap[0]);
        }
    }
}

TEST_F(HeaderTest, VersionFourNeverLooksAtTheEnd) {
    PcxFields f = Kind(8, 1, 4);
    Bytes file = WithData(f, 1000);
    ASSERT_EQ(Read(file), 0);
    EXPECT_EQ(g_.dataLeft, 1000u);
}

TEST_F(HeaderTest, ThreePlanesLoadNoPalette) {
    PaintTables(0x42);
    ASSERT_EQ(Read(WithTrailer(Kind(8, 3, 5), 100, pcxtest::TestPalette256())), 0);
    EXPECT_EQ(Slot(0), (Color{0x42, 0x42, 0x42}));
    EXPECT_EQ(g_.dataLeft, 100u + 769u);
}

// A read error is reported as itself, in the header and in the trailing
// record alike, never as a file the module does not read.
TEST_F(HeaderTest, FileManagerFailures) {
    Bytes file = WithData(Kind(1, 1, 5), 10);
    tb::FailNthCall(tb::Routine::GetEOF, 1, ioErr);
    EXPECT_EQ(Read(file), ioErr);
    tb::FailNthCall(tb::Routine::SetFPos, 1, ioErr);
    EXPECT_EQ(Read(file), ioErr);
    tb::FailNthCall(tb::Routine::FSRead, 1, ioErr);
    EXPECT_EQ(Read(file), ioErr);
    EXPECT_EQ(g_.refusal, kRefusalNone);

    for (int bits : {2, 8}) {
        Bytes trailed = WithTrailer(Kind(bits, 1, 5), 10, pcxtest::TestPalette256());
        tb::FailNthCall(tb::Routine::FSRead, 2, eofErr);
        EXPECT_EQ(Read(trailed), eofErr) << bits;
        tb::FailNthCall(tb::Routine::SetFPos, 2, posErr);
        EXPECT_EQ(Read(trailed), posErr) << bits;
    }
    EXPECT_FALSE(tb::IsLocked(host().revertInfo));
}

}  // namespace

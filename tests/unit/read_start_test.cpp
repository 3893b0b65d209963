// Read start: the pixel format chosen for each kind of file, what the host
// is told about its rows, and the refusals.
#include "module_fixture.h"
#include "pcx_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using pcxtest::PcxFields;
using Bytes = std::vector<uint8_t>;

// Each test builds a header in memory, runs DoReadStart on the fixture's g_ and inspects what it
// left in g_ and in the host record.
class ReadStartTest : public pcxtest::ModuleFixture {
protected:
    void TearDown() override {
        // Runs after every test, including those whose last start failed or was already finished,
        // so DoReadFinish has to cope with having nothing to release. The count then shows that no
        // buffer outlives the finish.
        DoReadFinish(&g_);
        EXPECT_EQ(memory_.LiveBufferCount(), 0);
    }
    // Makes a file of the 128-byte header plus dataBytes bytes of 0x01 and returns the code
    // DoReadStart leaves in g_.result. Finishing is left to the caller, so a test that starts
    // twice successfully must call DoReadFinish in between.
    int16_t Start(const PcxFields& f, size_t dataBytes = 64) {
        Bytes file = pcxtest::PcxHeader(f);
        file.resize(128 + dataBytes, 0x01);
        OpenFile(file);
        // DoReadStart reports through this field, so it is cleared first; otherwise the code of an
        // earlier failing start could be returned again.
        g_.result = 0;
        DoReadStart(&g_);
        return g_.result;
    }
};

// Header fields for one kind of file. Encoding and paletteInfo are set afterwards, so that a case
// can give values such as encoding 255 or paletteInfo 0.
PcxFields Kind(int bits, int planes, int width, int bytesPerLine, int paletteInfo = 1, int encoding = 1) {
    PcxFields f = pcxtest::KindFields(4, bits, planes, width, 3, bytesPerLine);
    f.encoding = (uint8_t)encoding;
    f.paletteInfo = (uint16_t)paletteInfo;
    return f;
}

struct FormatCase {
    const char* name;
    PcxFields fields;
    int16_t pixelFormat, colorMode, channelDepth;
    // In the table lineBytes is bytesPerLine times the planes: 40 * 4 = 160. planeBufferSize is
    // planes times rowStride for the kinds that need unpacking, 4 * 320 = 1280, and 0 for the
    // others.
    uint32_t lineBytes, planeBufferSize;
    // In the table this is the width rounded up to even, times three for RGB: 9 gives 10, and 101
    // gives 102 or, in RGB, 306.
    int32_t rowStride;
};

const FormatCase kFormats[] = {
    {"bitmap", Kind(1, 1, 100, 14), kFormatMono, kModeBitmap, 1, 14, 0, 100},
    {"2 planes", Kind(1, 2, 9, 2), kFormat2Plane, kModeIndexed, 8, 4, 20, 10},
    {"3 planes", Kind(1, 3, 9, 2), kFormat3Plane, kModeIndexed, 8, 6, 30, 10},
    {"4 planes", Kind(1, 4, 320, 40), kFormat4Plane, kModeIndexed, 8, 160, 1280, 320},
    {"2 bits", Kind(2, 1, 9, 4), kFormat2Bit, kModeIndexed, 8, 4, 10, 10},
    {"4 bits", Kind(4, 1, 9, 6), kFormat4Bit, kModeIndexed, 8, 6, 10, 10},
    {"greyscale", Kind(8, 1, 101, 102, 2), kFormat8Bit, kModeGray, 8, 102, 0, 102},
    {"256 colours", Kind(8, 1, 101, 102, 1), kFormat8Bit, kModeIndexed, 8, 102, 0, 102},
    {"256 colours, paletteInfo 0", Kind(8, 1, 101, 102, 0), kFormat8Bit, kModeIndexed, 8, 102, 0, 102},
    {"24 bits", Kind(8, 3, 101, 102), kFormatRGB, kModeRGB, 8, 306, 0, 306},
};

TEST_F(ReadStartTest, FormatOfEachKind) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        // Marker values: only the RGB kind may replace channelCount and planeStride, and the other
        // kinds must leave 7 and -1 as they were.
        host().channelCount = 7;
        host().planeStride = -1;
        ASSERT_EQ(Start(c.fields), 0);
        EXPECT_EQ(g_.pixelFormat, c.pixelFormat);
        EXPECT_EQ(host().colorMode, c.colorMode);
        EXPECT_EQ(host().channelDepth, c.channelDepth);
        EXPECT_EQ(g_.lineBytes, c.lineBytes);
        EXPECT_EQ(g_.planeBufferSize, c.planeBufferSize);
        EXPECT_EQ(host().rowStride, c.rowStride);
        EXPECT_EQ(host().pixelData, g_.rowBuffer);
        EXPECT_EQ(host().pixelArea.left, 0);
        EXPECT_EQ(host().pixelArea.right, c.fields.width);
        EXPECT_EQ(host().firstPlane, 0);
        EXPECT_EQ(host().sampleStride, 1);
        // All 64 data bytes are still to come: the header is not counted, and the start has
        // consumed no scanline data.
        EXPECT_EQ(g_.dataLeft, 64u);
        EXPECT_EQ(g_.ioPos, g_.ioSize);
        if (c.pixelFormat == kFormatRGB) {
            EXPECT_EQ(host().channelCount, 3);
            EXPECT_EQ(host().lastPlane, 2);
            // The three colours lie one after another within a row, so a row of 306 bytes has its
            // planes 102 apart.
            EXPECT_EQ(host().planeStride, c.rowStride / 3);
            EXPECT_EQ(host().planeOrder[2], 2);
        } else {
            EXPECT_EQ(host().channelCount, 7);
            EXPECT_EQ(host().lastPlane, 0);
            EXPECT_EQ(host().planeStride, -1);
        }
        // Releases this kind's buffers before the next start; TearDown finishes only once, after
        // the loop.
        DoReadFinish(&g_);
    }
}

// Every refusal of the file is kErrCannotRead with its reason kept; a mode
// the host does not take is kErrBadParams.
TEST_F(ReadStartTest, Refusals) {
    struct Case {
        const char* name;
        PcxFields fields;
        // A bit mask in which bit m stands for colour mode m, so clearing 1 << kModeRGB makes a
        // host that takes no RGB.
        int16_t acceptedModes;
        int16_t result;
        int16_t refusal;
    };
    const int16_t all = 0x0F;
    // The scanline cases lie just above the limit: 2 * 32767 = 65534 and 3 * 21845 = 65535, while
    // LongestScanlinePasses accepts 65532. A bytesPerLine of 0x8000 would be only 32768 if
    // unsigned; it is refused because it is negative as a signed 16-bit value.
    const Case cases[] = {
        {"1 bit, no planes", Kind(1, 0, 8, 2), all, kErrCannotRead, kRefusalUnsupportedKind},
        {"1 bit in 5 planes", Kind(1, 5, 8, 2), all, kErrCannotRead, kRefusalUnsupportedKind},
        {"2 bits in 2 planes", Kind(2, 2, 8, 2), all, kErrCannotRead, kRefusalUnsupportedKind},
        {"4 bits in 3 planes", Kind(4, 3, 8, 4), all, kErrCannotRead, kRefusalUnsupportedKind},
        {"8 bits in 2 planes", Kind(8, 2, 8, 8), all, kErrCannotRead, kRefusalUnsupportedKind},
        {"host takes no RGB", Kind(8, 3, 8, 8), (int16_t)(all & ~(1 << kModeRGB)), kErrBadParams, kRefusalNone},
        {"host takes no bitmap", Kind(1, 1, 8, 2), (int16_t)(all & ~(1 << kModeBitmap)), kErrBadParams,
         kRefusalNone},
        {"2-plane scanline of 65534", Kind(1, 2, 8, 32767), all, kErrCannotRead, kRefusalScanlineTooLong},
        {"24-bit scanline of 65535", Kind(8, 3, 8, 21845), all, kErrCannotRead, kRefusalScanlineTooLong},
        {"negative bytesPerLine", Kind(8, 1, 8, 0x8000), all, kErrCannotRead, kRefusalScanlineTooLong},
        {"encoding 2", Kind(8, 3, 8, 8, 1, 2), all, kErrCannotRead, kRefusalUnknownEncoding},
        {"encoding 255", Kind(1, 1, 8, 2, 1, 255), all, kErrCannotRead, kRefusalUnknownEncoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, since an earlier one may have narrowed the mask.
        host().acceptedModes = c.acceptedModes;
        EXPECT_EQ(Start(c.fields), c.result);
        EXPECT_EQ(g_.refusal, c.refusal);
        // No DoReadFinish runs between the cases, so a refused start must itself hold no buffer
        // and leave the host no pixel pointer.
        EXPECT_EQ(memory_.LiveBufferCount(), 0);
        EXPECT_EQ(host().pixelData, nullptr);
    }
}

// Both kinds reach the same length by different routes: 4 * 16383 and 3 * 21844 are both 65532.
TEST_F(ReadStartTest, LongestScanlinePasses) {
    EXPECT_EQ(Start(Kind(1, 4, 8, 16383)), 0);
    EXPECT_EQ(g_.lineBytes, 65532u);
    DoReadFinish(&g_);
    EXPECT_EQ(Start(Kind(8, 3, 8, 21844)), 0);
}

TEST_F(ReadStartTest, FailuresReleaseTheBuffers) {
    // The first allocation succeeds and the second fails, so a count of zero shows that the start
    // gave back the buffer it already had.
    memory_.FailNthBufferAllocation(2, memFullErr);
    EXPECT_EQ(Start(Kind(1, 4, 16, 2)), memFullErr);
    EXPECT_EQ(memory_.LiveBufferCount(), 0);

    // The header reader positions once; the second positioning finds the data.
    tb::FailNthCall(tb::Routine::SetFPos, 2, ioErr);
    EXPECT_EQ(Start(Kind(8, 1, 16, 16)), ioErr);
    EXPECT_EQ(memory_.LiveBufferCount(), 0);
    // An error after the revert handle exists must not leave it locked.
    EXPECT_FALSE(tb::IsLocked(host().revertInfo));
}

TEST_F(ReadStartTest, MakesTheRevertHandleOnce) {
    // With the first newHandle failing, revertInfo must stay null, so that the next start tries
    // again and makes the handle.
    memory_.FailNthNewHandle(1);
    EXPECT_EQ(Start(Kind(8, 1, 16, 16)), memFullErr);
    EXPECT_EQ(host().revertInfo, nullptr);
    ASSERT_EQ(Start(Kind(8, 1, 16, 16)), 0);
    Handle first = host().revertInfo;
    DoReadFinish(&g_);
    ASSERT_EQ(Start(Kind(8, 1, 16, 16)), 0);
    // The handle outlives DoReadFinish and the second start reuses it; a new one each time would
    // lose the first. Its file map puts the data right after the 128-byte header.
    EXPECT_EQ(host().revertInfo, first);
    EXPECT_EQ(FileMapOf(&g_)->dataOffset, 128);
}

}  // namespace

// The run-length decoder and its buffered input: the byte scheme, refills
// anywhere in the stream, filler with one alert, and the scanline layout.
#include "module_fixture.h"
#include "ui_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class DecoderTest : public pcxtest::ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        pcxtest::ReopenModuleResources();
    }

    // The data section as the open file, read through an I/O buffer of
    // ioSize bytes that starts used up. The buffer starts full of a byte the
    // streams below never hold, so stale bytes would show.
    void Stream(const Bytes& data, uint16_t ioSize, int16_t mode) {
        OpenFile(data);
        g_.dataLeft = (uint32_t)data.size();
        io_.assign(ioSize, 0xEE);
        g_.ioBuffer = io_.empty() ? nullptr : io_.data();
        g_.ioSize = ioSize;
        g_.ioPos = ioSize;
        g_.runLeft = 0;  // as read start leaves it
        host().colorMode = mode;
    }

    // One scanline of n bytes in a single part.
    Bytes Line(uint32_t n) {
        SetScanlineLayout(&g_, 1, n, n, n);
        Bytes out(n, 0x11);
        decode(&g_, out.data());
        return out;
    }

    Bytes io_;
};

struct StreamCase {
    const char* name;
    int16_t mode;
    Bytes stream;
    uint32_t lineBytes;
    std::vector<Bytes> lines;
};

const StreamCase kStreamCases[] = {
    {"run in a grey line", kModeGray, {0x12, 0xC3, 0x34, 0x56}, 5, {{0x12, 0x34, 0x34, 0x34, 0x56}}},
    {"run in an indexed line", kModeIndexed, {0x12, 0xC3, 0x34, 0x56}, 5, {{0xED, 0xCB, 0xCB, 0xCB, 0xA9}}},
    {"bitmap bytes are complemented", kModeBitmap, {0x0F, 0xC2, 0xF0}, 3, {{0xF0, 0x0F, 0x0F}}},
    {"RGB bytes pass unchanged", kModeRGB, {0x0F, 0xC2, 0xF0}, 3, {{0x0F, 0xF0, 0xF0}}},
    {"empty run", kModeGray, {0xC0, 0x99, 0x01, 0x02}, 2, {{0x01, 0x02}}},
    {"run carried into the next scanline", kModeGray, {0x01, 0x02, 0xC5, 0x77, 0x03, 0x04, 0x05, 0x06}, 4,
     {{0x01, 0x02, 0x77, 0x77}, {0x77, 0x77, 0x77, 0x03}, {0x04, 0x05, 0x06, 0xFF}}},
    {"run carried over two scanlines", kModeIndexed, {0xC7, 0x10, 0x20}, 3,
     {{0xEF, 0xEF, 0xEF}, {0xEF, 0xEF, 0xEF}, {0xEF, 0xDF, 0x00}}},
    {"value byte across a refill", kModeGray, {0x01, 0x02, 0xC3, 0x55, 0x06}, 5, {{0x01, 0x02, 0x55, 0x55, 0x55}}},
    {"run values of C0 and above", kModeGray, {0xC2, 0xC5, 0xC1, 0xFF}, 3, {{0xC5, 0xC5, 0xFF}}},
};

// Every case gives the same scanlines whatever the buffer size, so refills
// between a run's two bytes or inside a literal span change nothing.
TEST_F(DecoderTest, ByteSchemeIsTheSameForEveryBufferSize) {
    for (const StreamCase& c : kStreamCases) {
        for (uint16_t ioSize : {1, 2, 3, 5, 64}) {
            SCOPED_TRACE(testing::Message() << c.name << ", ioSize " << ioSize);
            g_.shortFileWarned = 0;
            Stream(c.stream, ioSize, c.mode);
            for (const Bytes& expected : c.lines) EXPECT_EQ(Line(c.lineBytes), expected);
            EXPECT_EQ(g_.result, 0);
        }
    }
}

// Scanlines stored as they are (encoding 0): every byte stands for itself,
// those of C0 and above too, complemented where the data are; parts and
// refills as for run-length data, and filler when the data end early.
TEST_F(DecoderTest, RawScanlinesAreTheStreamsBytes) {
    const Bytes stream = {0x01, 0xC5, 0xFF, 0x02, 0xC0, 0x33, 0x44};
    for (uint16_t ioSize : {1, 3, 7}) {
        for (int16_t mode : {kModeGray, kModeIndexed}) {
            SCOPED_TRACE(testing::Message() << "ioSize " << ioSize << ", mode " << mode);
            uint8_t f = mode == kModeGray ? 0x00 : 0xFF;
            g_.shortFileWarned = 0;
            Stream(stream, ioSize, mode);
            g_.encoding = kEncodingRaw;
            EXPECT_EQ(Line(3), (Bytes{(uint8_t)(0x01 ^ f), (uint8_t)(0xC5 ^ f), (uint8_t)(0xFF ^ f)}));
            SetScanlineLayout(&g_, 2, 2, 3, 3);
            Bytes out(6, 0x77);
            EXPECT_EQ(decode(&g_, out.data()), 4u);
            EXPECT_EQ(out, (Bytes{(uint8_t)(0x02 ^ f), (uint8_t)(0xC0 ^ f), 0x00, (uint8_t)(0x33 ^ f),
                                  (uint8_t)(0x44 ^ f), 0x00}));
            EXPECT_EQ(g_.shortFileWarned, 0);
            EXPECT_EQ(Line(2), (Bytes{(uint8_t)(0xFF ^ f), (uint8_t)(0xFF ^ f)}));
            EXPECT_EQ(g_.shortFileWarned, 1);
            EXPECT_EQ(g_.result, 0);
        }
    }
}

TEST_F(DecoderTest, DataEndingEarlyGiveFillerAfterOneAlert) {
    for (int16_t mode : {kModeGray, kModeIndexed}) {
        SCOPED_TRACE(mode);
        tb::ResetFaults();
        g_.shortFileWarned = 0;
        Stream({0x01, 0x02}, 2, mode);
        uint8_t f = mode == kModeGray ? 0xFF : 0x00;
        uint8_t a = mode == kModeGray ? 0x01 : 0xFE;
        uint8_t b = mode == kModeGray ? 0x02 : 0xFD;
        EXPECT_EQ(Line(4), (Bytes{a, b, f, f}));
        EXPECT_EQ(Line(4), (Bytes{f, f, f, f}));
        EXPECT_EQ(Line(4), (Bytes{f, f, f, f}));
        EXPECT_EQ(g_.result, 0);
        EXPECT_EQ(g_.shortFileWarned, 1);
        EXPECT_EQ(tb::CallCount(tb::Routine::CautionAlert), 1);
    }
}

// The last fill holds fewer bytes than the buffer; what lies behind them
// in the buffer is no data of the file's.
TEST_F(DecoderTest, ShortLastFillTakesOnlyTheFilesBytes) {
    Stream({0x01, 0x02, 0x03, 0x04, 0x05}, 4, kModeGray);
    EXPECT_EQ(Line(8), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(g_.result, 0);
    EXPECT_EQ(g_.shortFileWarned, 1);
}

// A file without encoded data has no I/O buffer; the rows are filler.
TEST_F(DecoderTest, NoBufferGivesFillerWithoutTouchingOne) {
    Stream({}, 0, kModeIndexed);
    EXPECT_EQ(Line(6), Bytes(6, 0x00));
    EXPECT_EQ(Line(6), Bytes(6, 0x00));
    EXPECT_EQ(g_.result, 0);
    EXPECT_EQ(g_.shortFileWarned, 1);
    EXPECT_EQ(tb::CallCount(tb::Routine::CautionAlert), 1);
    EXPECT_EQ(tb::CallCount(tb::Routine::FSRead), 0);
}

TEST_F(DecoderTest, EmptyScanlineConsumesNothing) {
    Stream({0x01}, 1, kModeGray);
    SetScanlineLayout(&g_, 1, 0, 4, 0);
    EXPECT_EQ(decode(&g_, nullptr), 0u);
    EXPECT_EQ(g_.ioPos, 1);
    EXPECT_EQ(tb::CallCount(tb::Routine::FSRead), 0);
}

TEST_F(DecoderTest, LongestScanlineDecodesCompletely) {
    Bytes stream;
    Bytes expected;
    for (int i = 0; expected.size() < 65532; i++) {
        uint8_t v = (uint8_t)(i % 0xC0);
        size_t n = std::min<size_t>(63, 65532 - expected.size());
        stream.push_back((uint8_t)(0xC0 | n));
        stream.push_back(v);
        expected.insert(expected.end(), n, v);
    }
    Stream(stream, 65532, kModeGray);
    SetScanlineLayout(&g_, 1, 65532, 65532, 65532);
    Bytes out(65532);
    EXPECT_EQ(decode(&g_, out.data()), 65532u);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(g_.result, 0);
}

TEST_F(DecoderTest, FileShorterThanPromisedFails) {
    Stream({0x01, 0x02, 0x03}, 8, kModeGray);
    g_.dataLeft = 8;
    SetScanlineLayout(&g_, 1, 4, 4, 4);
    Bytes out(4);
    EXPECT_EQ(decode(&g_, out.data()), 0u);
    EXPECT_EQ(g_.result, eofErr);
    EXPECT_EQ(g_.dataLeft, 8u);
}

// Plane parts are laid partStride apart at the destination; a run may go
// on from one part into the next.
TEST_F(DecoderTest, PartsLandStrideApart) {
    Stream({0xC4, 0x10, 0x20, 0x21, 0x22, 0x23, 0x24}, 3, kModeRGB);
    SetScanlineLayout(&g_, 3, 3, 4, 3);
    EXPECT_EQ(g_.lineBytes, 9u);
    Bytes out(12, 0x77);
    EXPECT_EQ(decode(&g_, out.data()), 9u);
    EXPECT_EQ(out, (Bytes{0x10, 0x10, 0x10, 0x77, 0x10, 0x20, 0x21, 0x77, 0x22, 0x23, 0x24, 0x77}));
}

// Parts longer than their room keep what fits; the rest is consumed, and
// the next scanline starts in the right place.
TEST_F(DecoderTest, LongPartsKeepWhatFits) {
    Bytes stream;
    for (uint8_t i = 1; i <= 15; i++) stream.push_back(i);
    stream.push_back(0xC3);
    stream.push_back(0x99);
    Stream(stream, 5, kModeGray);
    SetScanlineLayout(&g_, 3, 5, 4, 4);
    Bytes out(12);  // exactly the room: a write past it is caught
    EXPECT_EQ(decode(&g_, out.data()), 15u);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14}));
    SetScanlineLayout(&g_, 1, 3, 3, 3);
    EXPECT_EQ(Line(3), (Bytes{0x99, 0x99, 0x99}));
}

// A part shorter than what the row uses leaves no earlier row's bytes.
TEST_F(DecoderTest, ShortPartsArePaddedWithZero) {
    Stream({0x01, 0x02, 0x03, 0x04}, 4, kModeGray);
    SetScanlineLayout(&g_, 2, 2, 4, 3);
    Bytes out(8, 0x77);
    decode(&g_, out.data());
    EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x00, 0x77, 0x03, 0x04, 0x00, 0x77}));
}

// Long scanlines of every mix of literals and runs, through buffers small
// and large, decode as the byte scheme read one byte at a time says.
TEST_F(DecoderTest, LongRandomStreamsDecodeAsTheSchemeReadPlainlySays) {
    std::mt19937 rng(5);
    const uint16_t sizes[] = {7, 1000, 65532};
    for (int trial = 0; trial < 60; trial++) {
        uint32_t lineBytes = 1 + rng() % 3000;
        int16_t mode = rng() % 2 ? kModeGray : kModeIndexed;
        uint8_t flip = mode == kModeGray ? 0x00 : 0xFF;
        // Four scanlines' worth: short runs and singles, long runs, or both.
        // Runs go on across scanline ends.
        int style = trial % 3;
        Bytes stream;
        Bytes produced;
        while (produced.size() < 4 * (size_t)lineBytes) {
            bool run = rng() % (style == 1 ? 2 : 4) == 0;
            if (run) {
                uint8_t count = (uint8_t)(style == 0 ? rng() % 9 : rng() % 64);
                uint8_t v = (uint8_t)rng();
                stream.push_back((uint8_t)(0xC0 | count));
                stream.push_back(v);
                produced.insert(produced.end(), count, (uint8_t)(v ^ flip));
            } else {
                uint8_t b = (uint8_t)(rng() % 0xC0);
                stream.push_back(b);
                produced.push_back((uint8_t)(b ^ flip));
            }
        }
        std::vector<Bytes> lines;
        for (size_t i = 0; i < 4; i++) {
            lines.emplace_back(produced.begin() + (ptrdiff_t)(i * lineBytes),
                               produced.begin() + (ptrdiff_t)((i + 1) * lineBytes));
        }
        uint16_t ioSize = sizes[trial % 3];
        Stream(stream, (uint16_t)std::min<size_t>(ioSize, stream.size()), mode);
        for (size_t i = 0; i < lines.size(); i++) {
            ASSERT_EQ(Line(lineBytes), lines[i]) << "trial " << trial << ", scanline " << i << " of " << lineBytes;
        }
        EXPECT_EQ(g_.result, 0);
        EXPECT_EQ(g_.shortFileWarned, 0);
    }
}

}  // namespace

// The run rule, the I/O buffer it fills and the count that must match it.
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the line encoder and its counting twin over the same bytes and checks that the count, the
// bytes in the file and the buffer's bookkeeping agree. Begin sets up the mode, an I/O buffer and
// the number of bytes expected; Line counts and then encodes one line; Finish writes out what is
// left in the buffer and reads the file back. Expected bytes come from worked examples, from
// expanding the output again, and from a plain second version of the run rule. The expected total
// must be set before encoding, because writes are checked against it and deducted from it.
Bytes Repeat(uint8_t v, int n) { return Bytes((size_t)n, v); }

// Expands the byte scheme, as a reader of the file would.
Bytes Expand(const Bytes& in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); i++) {
        // Two high bits set mark a count in the low six, followed by the value: C2 41 gives 41 41.
        // A mark in the last byte has no value after it and is taken as it stands.
        if ((in[i] & 0xC0) == 0xC0 && i + 1 < in.size()) {
            out.insert(out.end(), in[i] & 0x3F, in[i + 1]);
            i++;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

class Encoder : public pcxtest::ModuleFixture {
protected:
    // Sets up a write of lines in the given mode through an I/O buffer of
    // ioSize bytes, expecting dataLeft bytes in all.
    void Begin(int16_t mode, uint16_t ioSize, uint32_t dataLeft) {
        CreateFile();
        host().colorMode = mode;
        g_.pixelFormat = mode == kModeRGB ? kFormatRGB : kFormat8Bit;
        // Must come before the pointer is taken, since assign may move the storage.
        io_.assign(ioSize, 0);
        g_.ioBuffer = io_.data();
        g_.ioSize = ioSize;
        g_.ioPos = 0;
        g_.dataLeft = dataLeft;
        g_.result = 0;
    }
    // Encodes one line; checks that the count matches what was emitted.
    uint32_t Line(const Bytes& line) {
        host().rowStride = (int32_t)line.size();
        // The count runs first and must leave the state as encode needs it.
        uint32_t counted = encode_estimate(&g_, line.data());
        uint32_t emitted = encode(&g_, line.data());
        EXPECT_EQ(counted, emitted) << "line of " << line.size();
        return emitted;
    }
    Bytes Finish() {
        // At position 0 the last full buffer has already gone out and nothing is pending.
        if (g_.ioPos != 0) WriteDataBuffer(&g_);
        return FileBytes();
    }
    Bytes io_;
};

struct Example {
    const char* name;
    int16_t mode;
    Bytes line;
    Bytes emitted;
};

const uint8_t A = 0x41, B = 0x42;

// A run holds at most 63 bytes, so 65 splits into 63 and 2: FF 41 C2 41. With 64 the single byte
// left over is below C0 and needs no count. In the complemented modes the byte is flipped before
// that test: 3F becomes C0 and therefore needs C1 in front.
const Example kExamples[] = {
    {"AAB", kModeGray, {A, A, B}, {0xC2, A, B}},
    {"A63", kModeGray, Repeat(A, 63), {0xFF, A}},
    {"A64", kModeGray, Repeat(A, 64), {0xFF, A, A}},
    {"A65", kModeGray, Repeat(A, 65), {0xFF, A, 0xC2, A}},
    {"SingleHigh", kModeGray, {0xC5}, {0xC1, 0xC5}},
    {"SingleLow", kModeGray, {A}, {A}},
    {"AA", kModeGray, {A, A}, {0xC2, A}},
    {"HighPair", kModeRGB, {0xC5, 0xC5}, {0xC2, 0xC5}},
    {"A127", kModeRGB, Repeat(A, 127), {0xFF, A, 0xFF, A, A}},
    {"A128", kModeRGB, Repeat(A, 128), {0xFF, A, 0xFF, A, 0xC2, A}},
    {"Complemented", kModeIndexed, {0x00, 0x00, 0x3F}, {0xC2, 0xFF, 0xC1, 0xC0}},
    {"ComplementedBitmap", kModeBitmap, {0x00, 0x00, 0x3F}, {0xC2, 0xFF, 0xC1, 0xC0}},
};

TEST_F(Encoder, WorkedExamplesInEveryBufferSize) {
    for (const Example& e : kExamples) {
        for (uint16_t ioSize : {1, 2, 3, 5, (int)kMaxIOBuffer}) {
            SCOPED_TRACE(std::string(e.name) + " ioSize " + std::to_string(ioSize));
            Begin(e.mode, ioSize, (uint32_t)e.emitted.size());
            // Comes after Begin so that the FSWrite count below covers this line alone. A65 gives
            // 4 bytes, so a 3-byte buffer is written once and one byte waits for Finish.
            tb::ResetFaults();
            EXPECT_EQ(Line(e.line), e.emitted.size());
            // Whole buffers go out as they fill; the last, partial one after.
            EXPECT_EQ(tb::CallCount(tb::Routine::FSWrite), (int)(e.emitted.size() / ioSize));
            EXPECT_EQ(Finish(), e.emitted);
            EXPECT_EQ(g_.result, 0);
            EXPECT_EQ(g_.dataLeft, 0u);
            EXPECT_EQ(g_.ioPos, 0);
        }
    }
}

TEST_F(Encoder, RunsStopAtTheEndOfTheLine) {
    // The byte after the line in memory equals the line's last byte.
    Bytes memory = {A, A, B, B};
    Begin(kModeGray, 100, 3);
    // One less than the memory holds. Reading on would find a second B and give C2 41 C2 42, four
    // bytes instead of three.
    host().rowStride = 3;
    EXPECT_EQ(encode_estimate(&g_, memory.data()), 3u);
    EXPECT_EQ(encode(&g_, memory.data()), 3u);
    EXPECT_EQ(Finish(), (Bytes{0xC2, A, B}));
}

// Joined across the rows, the three Bs would come out as C3 42.
TEST_F(Encoder, ConsecutiveRowsDoNotShareARun) {
    for (uint16_t ioSize : {2, 100}) {
        Begin(kModeGray, ioSize, 5);
        Line({A, A, B});
        Line({B, B});
        EXPECT_EQ(Finish(), (Bytes{0xC2, A, B, 0xC2, B})) << ioSize;
    }
}

TEST_F(Encoder, LongLinesAreCountedExactly) {
    Bytes alternating;
    // No neighbours are equal and both values are above C0, so each byte takes two: 20000 bytes
    // become 40000, more than a signed 16-bit count can hold.
    for (int i = 0; i < 10000; i++) alternating.insert(alternating.end(), {0xC5, 0xD6});
    Bytes runs;
    for (int i = 0; runs.size() < 40000; i++) runs.insert(runs.end(), (size_t)(1 + i % 150), (uint8_t)(i * 13));
    runs.resize(40000);
    for (const Bytes* line : {&alternating, &runs}) {
        for (uint16_t ioSize : {5, (int)kMaxIOBuffer}) {
            Begin(kModeGray, ioSize, 0);
            host().rowStride = (int32_t)line->size();
            // The count depends on the mode, so the total can be filled in only after Begin.
            g_.dataLeft = encode_estimate(&g_, line->data());
            uint32_t emitted = Line(*line);
            Bytes file = Finish();
            EXPECT_EQ(file.size(), emitted);
            EXPECT_EQ(Expand(file), *line);
        }
    }
    host().rowStride = (int32_t)alternating.size();
    EXPECT_EQ(encode_estimate(&g_, alternating.data()), 40000u);
}

TEST_F(Encoder, AnEmptyLineEmitsNothing) {
    Begin(kModeGray, 4, 0);
    uint8_t byte = A;
    for (int32_t length : {0, -5}) {
        host().rowStride = length;
        EXPECT_EQ(encode_estimate(&g_, &byte), 0u);
        EXPECT_EQ(encode(&g_, &byte), 0u);
    }
    EXPECT_TRUE(Finish().empty());
}

TEST_F(Encoder, SixteenColorLinesAreThePlanePartsNotTheRow) {
    Begin(kModeIndexed, 100, 100);
    g_.pixelFormat = kFormat4Plane;
    // Nine columns need 2 bytes per plane, 8 for the four planes. The two 55 bytes at the end of
    // the 10-byte row must stay out; encoding them would add C2 AA.
    host().imageColumns = 9;  // four plane lines of 2 bytes
    g_.rowBytes = 10;         // the host's row: W bytes
    host().rowStride = 10;
    Bytes planes = {0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x55};
    EXPECT_EQ(encode_estimate(&g_, planes.data()), 2u) << "8 bytes of 0 complemented: C8 FF";
    EXPECT_EQ(encode(&g_, planes.data()), 2u);
    EXPECT_EQ(Finish(), (Bytes{0xC8, 0xFF}));
}

TEST_F(Encoder, RandomLinesRoundTripAndMatchTheirCount) {
    // A fixed seed, so a failing trial can be repeated.
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 200; trial++) {
        Bytes line(1 + rng() % 300);
        for (size_t i = 0; i < line.size();) {
            size_t run = 1 + (rng() % 4 == 0 ? rng() % 140 : 0);
            uint8_t v = (uint8_t)(rng() % 3 == 0 ? 0xC0 + rng() % 64 : rng());
            for (size_t k = 0; k < run && i < line.size(); k++) line[i++] = v;
        }
        int16_t mode = (int16_t)(rng() % 4);
        Begin(mode, (uint16_t)(1 + rng() % 64), 0);
        host().rowStride = (int32_t)line.size();
        g_.dataLeft = encode_estimate(&g_, line.data());
        Line(line);
        Bytes back = Expand(Finish());
        // These modes store complemented bytes, so the expanded line is flipped back before
        // comparing.
        if (mode == kModeBitmap || mode == kModeIndexed)
            for (uint8_t& b : back) b = (uint8_t)~b;
        ASSERT_EQ(back, line) << "trial " << trial;
    }
}

// The run rule written out plainly, one stretch at a time.
Bytes ByTheRule(const Bytes& line, uint8_t flip) {
    Bytes out;
    for (size_t i = 0; i < line.size();) {
        size_t r = 1;
        while (i + r < line.size() && r < 63 && line[i + r] == line[i]) r++;
        uint8_t w = (uint8_t)(line[i] ^ flip);
        // The longest run gives C0 + 63 = FF, which still fits the byte. A single C5 becomes C1
        // C5, and a single 41 stays bare. Comparing before the flip is sound, since equal bytes
        // stay equal when complemented.
        if (r >= 2 || (w & 0xC0) == 0xC0) out.push_back((uint8_t)(0xC0 + r));
        out.push_back(w);
        i += r;
    }
    return out;
}

TEST_F(Encoder, LongRandomLinesGiveExactlyTheBytesOfTheRule) {
    // Lines of several 64-byte blocks, with stretches that cross blocks and
    // reach 63, 64 and beyond, through large buffers as well as tiny ones.
    std::mt19937 rng(99);
    // Five sizes against a cycle of four for the singles lines, so each size meets both kinds of
    // line.
    const uint16_t sizes[] = {1, 7, 100, 1000, 65532};
    for (int trial = 0; trial < 300; trial++) {
        Bytes line(1 + rng() % 1200);
        bool singles = trial % 4 == 3;  // long spans of single bytes, now and then a run
        for (size_t i = 0; i < line.size();) {
            size_t run = singles ? (rng() % 100 == 0 ? 2 + rng() % 70 : 1)
                                 : rng() % 3 == 0 ? 1 + rng() % 200 : 1 + rng() % 3;
            // Following the position makes neighbouring single bytes differ, so they do not merge
            // into runs.
            uint8_t v = singles ? (uint8_t)(i % 0xC0)
                                : (uint8_t)(rng() % 4 == 0 ? 0xC0 + rng() % 64 : rng() % 2 ? rng() : 0x3F);
            for (size_t k = 0; k < run && i < line.size(); k++) line[i++] = v;
        }
        int16_t mode = (int16_t)(rng() % 4);
        uint8_t flip = mode == kModeGray || mode == kModeRGB ? 0x00 : 0xFF;
        Bytes want = ByTheRule(line, flip);
        // The total comes from the plain rule, so a line that encodes to more than that is
        // refused.
        Begin(mode, sizes[trial % 5], (uint32_t)want.size());
        EXPECT_EQ(Line(line), want.size()) << "trial " << trial;
        ASSERT_EQ(Finish(), want) << "trial " << trial << ", line of " << line.size();
    }
}

TEST_F(Encoder, AFailedBlockStopsTheLineAndKeepsTheBuffer) {
    Begin(kModeGray, 3, 4);
    tb::FailNthCall(tb::Routine::FSWrite, 1, dskFulErr);
    Bytes line = Repeat(A, 65);  // FF 41 C2 41
    // Set by hand because Line would compare the count, 4, with the 3 bytes stored before the
    // failure.
    host().rowStride = 65;
    EXPECT_EQ(encode(&g_, line.data()), 3u) << "returns as soon as the first block fails";
    EXPECT_EQ(g_.result, dskFulErr);
    EXPECT_EQ(g_.ioPos, 3);
    // A failed write deducts nothing and leaves the position, so the three bytes are still in the
    // buffer.
    EXPECT_EQ(g_.dataLeft, 4u);
    EXPECT_EQ((Bytes{io_[0], io_[1], io_[2]}), (Bytes{0xFF, A, 0xC2}));
    EXPECT_TRUE(FileBytes().empty());
}

TEST_F(Encoder, MoreBytesThanTheEstimateCountedAreRefused) {
    // Rows that differ from the counted ones would run into the palette's place.
    Begin(kModeGray, 2, 3);
    Line({A, B});
    EXPECT_EQ(g_.result, 0);
    // The first line filled the buffer and left 1 of the 3 expected bytes; this one brings 2, so
    // its block is refused before it reaches the file.
    Line({A, B});
    EXPECT_EQ(g_.result, kErrBadParams);
    EXPECT_EQ(FileBytes(), (Bytes{A, B}));
}

TEST_F(Encoder, WithoutAnIOBufferNothingIsStored) {
    Begin(kModeGray, 0, 10);
    g_.ioBuffer = nullptr;
    uint8_t line[2] = {A, B};
    host().rowStride = 2;
    EXPECT_EQ(encode(&g_, line), 0u);
    EXPECT_EQ(g_.result, kErrBadParams);
}

}  // namespace

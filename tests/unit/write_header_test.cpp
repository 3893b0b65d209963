// The header of a saved file, and the trailing palette record.
#include "module_fixture.h"
#include "write_test_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using pcxtest::Word;

// Calls the header writer on its own, without the selectors, so SetUp has to supply what they
// would: an open file, the FileMap and the row layout. The defaults describe a 640 x 480 image
// with one 8-bit plane, and tests change single fields from there.
class HeaderWriter : public pcxtest::ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        CreateFile();
        ASSERT_EQ(AllocateRevertInfo(&g_), 0);
        FileMap* map = FileMapOf(&g_);
        map->headerOffset = 0;
        host().imageColumns = 640;
        host().imageRows = 480;
        // Resolutions are 16.16 fixed point, so the whole dots per inch sit in the upper half.
        host().resolutionH = host().resolutionV = 72 << 16;
        g_.bitsPerPixel = 8;
        g_.planeCount = 1;
        g_.rowBytes = 640;
        g_.paletteInfo = 1;
        // As the save's handlers hold it for the whole step.
        HLock(host().revertInfo);
    }
    void TearDown() override { HUnlock(host().revertInfo); }
    // Uses EXPECT throughout because a function that returns a value cannot use ASSERT. The whole
    // file is returned, so a caller also sees bytes written past the header.
    Bytes Write() {
        EXPECT_EQ(WriteHeader(&g_), 0);
        EXPECT_TRUE(tb::IsLocked(host().revertInfo)) << "the handler's lock stays";
        return FileBytes();
    }
};

TEST_F(HeaderWriter, FixedFieldsAndTheImageWindow) {
    Bytes file = Write();
    ASSERT_EQ(file.size(), 128u);
    // Words are stored low byte first. The window holds the last column and row, not the counts:
    // 7F 02 is 639 and DF 01 is 479. The 48 00 pairs are the 72 dpi resolutions.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16),
              (Bytes{0x0A, 0x05, 0x01, 0x08, 0, 0, 0, 0, 0x7F, 0x02, 0xDF, 0x01, 0x48, 0x00, 0x48, 0x00}));
    EXPECT_EQ(file[64], 0);
    EXPECT_EQ(file[65], 1);
    EXPECT_EQ(Word(file, 66), 640);
    EXPECT_EQ(Word(file, 68), 1);
    for (int i = 70; i < 128; i++) EXPECT_EQ(file[i], 0) << i;
}

TEST_F(HeaderWriter, ResolutionIsRoundedAndCapped) {
    struct Case {
        int32_t fixed;
        // Half is added and the fraction dropped, then the result is held between 0 and 9999. So
        // 72.5 gives 73 and 0x00487FFF, just under it, gives 72. INT32_MAX is the value where
        // adding the half in 32 bits would overflow, and negative input becomes 0.
        uint16_t word;
    } cases[] = {
        {72 << 16, 72},           {(72 << 16) + 0x8000, 73}, {0x00487FFF, 72},
        {(9998 << 16) + 0x8000, 9999}, {(9998 << 16) + 0x7D70, 9998}, {20000 << 16, 9999},
        {INT32_MAX, 9999},        {0, 0},                    {-(72 << 16), 0},
    };
    for (const Case& c : cases) {
        CreateFile();
        host().resolutionH = c.fixed;
        host().resolutionV = c.fixed;
        Bytes file = Write();
        EXPECT_EQ(Word(file, 12), c.word) << std::hex << c.fixed;
        EXPECT_EQ(Word(file, 14), c.word) << std::hex << c.fixed;
    }
}

TEST_F(HeaderWriter, NarrowImagesAndPlaneLines) {
    host().imageColumns = 1;
    host().imageRows = 1;
    Bytes file = Write();
    // A single column or row has its last index at 0, the same as its first.
    EXPECT_EQ(Word(file, 8), 0);
    EXPECT_EQ(Word(file, 10), 0);

    CreateFile();
    host().imageColumns = 101;
    g_.planeCount = 3;
    g_.rowBytes = 306;
    file = Write();
    EXPECT_EQ(file[65], 3);
    // The field holds the bytes of one plane's line, so the 306-byte row is divided by its 3
    // planes.
    EXPECT_EQ(Word(file, 66), 102);
}

TEST_F(HeaderWriter, ColorMapHoldsSlotsFifteenDownToZero) {
    for (int s = 0; s < 256; s++) {
        host().redTable[s] = (uint8_t)s;
        host().greenTable[s] = (uint8_t)(s + 100);
        host().blueTable[s] = (uint8_t)(s + 200);
    }
    // Three different values in the slot that is written first, so that a swapped channel order
    // would show.
    host().redTable[15] = 1, host().greenTable[15] = 2, host().blueTable[15] = 3;
    Bytes file = Write();
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 19), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(file.begin() + 61, file.begin() + 64), (Bytes{0, 100, 200}));
    // Entry i starts at byte 16 + 3i and holds slot 15 - i, whose red equals its number. Entries 0
    // and 15 were compared in full above.
    for (int i = 1; i < 15; i++) EXPECT_EQ(file[16 + 3 * i], 15 - i);
}

// The header goes out in one write. A refused write leaves nothing; a disk
// that fills part-way keeps the bytes that fit, and either is reported.
TEST_F(HeaderWriter, OneWriteWhoseFailureIsReported) {
    // Clears the counts left by SetUp, so that exactly one write can be expected for the header.
    tb::ResetFaults();
    Bytes whole = Write();
    EXPECT_EQ(tb::CallCount(tb::Routine::FSWrite), 1);
    struct Case {
        int64_t room;  // -1: the write is refused outright
        // The limits run up to 127, one byte short of the 128-byte header, so each case has to
        // fail. Even a single missing byte must be reported.
        OSErr code;
    } cases[] = {{-1, ioErr}, {0, dskFulErr}, {1, dskFulErr}, {64, dskFulErr}, {127, dskFulErr}};
    for (const Case& c : cases) {
        CreateFile();
        tb::ResetFaults();
        if (c.room < 0) tb::FailNthCall(tb::Routine::FSWrite, 1, ioErr);
        else tb::SetFileSizeLimit(fileRef_, c.room);
        EXPECT_EQ(WriteHeader(&g_), c.code) << c.room;
        EXPECT_EQ(g_.result, c.code);
        Bytes file = FileBytes();
        // What remains must be a prefix of the good header, as long as the disk allowed, or
        // nothing when the write was refused.
        size_t kept = c.room < 0 ? 0 : (size_t)c.room;
        EXPECT_EQ(file, Bytes(whole.begin(), whole.begin() + (ptrdiff_t)kept)) << c.room;
        EXPECT_TRUE(tb::IsLocked(host().revertInfo)) << "the handler's lock stays";
    }
}

TEST_F(HeaderWriter, APositioningFailureWritesNothing) {
    tb::FailNthCall(tb::Routine::SetFPos, 1, posErr);
    EXPECT_EQ(WriteHeader(&g_), posErr);
    EXPECT_TRUE(FileBytes().empty());
    // The write must not even be attempted, as it would land at whatever position the file had.
    EXPECT_EQ(tb::CallCount(tb::Routine::FSWrite), 0);
}

class PaletteWriter : public HeaderWriter {
protected:
    // A file of `before` bytes, the palette to go right after them.
    void Prepare(int before) {
        CreateFile();
        Bytes data((size_t)before, 0x77);
        // FSWrite takes the count by address and stores the number of bytes written there, so it
        // needs a variable of its own.
        int32_t count = before;
        ASSERT_EQ(FSWrite(fileRef_, &count, data.data()), 0);
        FileMapOf(&g_)->paletteOffset = before;
    }
};

TEST_F(PaletteWriter, GreyRampGoesOutAscending) {
    Prepare(5);
    // Slot s gets the grey 255 - s. The writer goes from slot 255 down, so the two reversals
    // cancel and entry i in the file is grey i.
    EXPECT_EQ(CreateColorTable(&g_), 0);
    for (int s = 0; s < 256; s++) {
        EXPECT_EQ(host().redTable[s], 255 - s);
        EXPECT_EQ(host().blueTable[s], 255 - s);
    }
    EXPECT_EQ(WriteColorTable(&g_), 0);
    Bytes file = FileBytes();
    ASSERT_EQ(file.size(), 5u + 769u);
    // The last data byte is intact, so the record starts at the offset in the FileMap and not one
    // byte early.
    EXPECT_EQ(file[4], 0x77);
    EXPECT_EQ(file[5], 12);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ((Bytes{file[6 + 3 * i], file[7 + 3 * i], file[8 + 3 * i]}), (Bytes{(uint8_t)i, (uint8_t)i, (uint8_t)i}));
    }
    EXPECT_TRUE(tb::IsLocked(host().revertInfo)) << "the handler's lock stays";
}

TEST_F(PaletteWriter, SlotTwoFiftyFiveComesFirst) {
    Prepare(128);
    host().redTable[255] = 10, host().greenTable[255] = 20, host().blueTable[255] = 30;
    host().redTable[0] = 1, host().greenTable[0] = 2, host().blueTable[0] = 3;
    EXPECT_EQ(WriteColorTable(&g_), 0);
    Bytes file = FileBytes();
    ASSERT_EQ(file.size(), 128u + 769u);
    // The marker 12 comes first, then slot 255 as red, green, blue. Slot 0 ends the file.
    EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 132), (Bytes{12, 10, 20, 30}));
    EXPECT_EQ(Bytes(file.end() - 3, file.end()), (Bytes{1, 2, 3}));
}

// The record goes out in one write; a refused write or positioning leaves
// nothing, a disk that fills part-way keeps what fits, and both are reported.
TEST_F(PaletteWriter, FailuresPassTheCodeThrough) {
    Prepare(10);
    ASSERT_EQ(WriteColorTable(&g_), 0);
    Bytes whole = FileBytes();
    struct Case {
        tb::Routine routine;
        int nth;         // the call of routine that fails; 0: none
        int64_t room;    // file bytes the disk holds; -1: no limit
        OSErr code;
        size_t written;  // palette bytes in the file
    } cases[] = {{tb::Routine::SetFPos, 1, -1, wrPermErr, 0},
                 {tb::Routine::FSWrite, 1, -1, wrPermErr, 0},
                 {tb::Routine::FSWrite, 0, 10, dskFulErr, 0},
                 {tb::Routine::FSWrite, 0, 11, dskFulErr, 1},
                 {tb::Routine::FSWrite, 0, 10 + 768, dskFulErr, 768}};
    for (const Case& c : cases) {
        Prepare(10);
        // Drops the limit of the previous case and the count from Prepare's own write, so that
        // call 1 is the record's.
        tb::ResetFaults();
        tb::FailNthCall(c.routine, c.nth, wrPermErr);
        if (c.room >= 0) tb::SetFileSizeLimit(fileRef_, c.room);
        EXPECT_EQ(WriteColorTable(&g_), c.code) << c.nth << " " << c.room;
        EXPECT_EQ(FileBytes(), Bytes(whole.begin(), whole.begin() + (ptrdiff_t)(10 + c.written))) << c.nth << " " << c.room;
        // At most one, because a failed positioning must stop the record before any write, while
        // the other cases make a single attempt and do not retry.
        EXPECT_LE(tb::CallCount(tb::Routine::FSWrite), 1);
        EXPECT_TRUE(tb::IsLocked(host().revertInfo)) << "the handler's lock stays";
    }
}

}  // namespace

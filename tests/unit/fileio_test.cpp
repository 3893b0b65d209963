// Byte order of the file primitives and their failure rule: a success never
// clears result, the latest failure wins.
#include "module_fixture.h"

#include <gtest/gtest.h>

namespace {

using pcxtest::ModuleFixture;

// The primitives hand back no status. A failure is only visible in g_.result, which the tests
// therefore set back to 0 by hand when they need a fresh start.
class FilePrimitives : public ModuleFixture {};

TEST_F(FilePrimitives, ReadsAreLittleEndianAndZeroExtended) {
    // The reads consume this in order: 34 12 gives 0x1234, 78 56 34 12 gives 0x12345678, and FF FF
    // gives 65535 rather than -1. Then come AB and the three block bytes.
    OpenFile({0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xAB, 1, 2, 3});
    EXPECT_EQ(readWORD(&g_), 0x1234);
    EXPECT_EQ(readDWORD(&g_), 0x12345678u);
    EXPECT_EQ(readWORD(&g_), 65535);
    EXPECT_EQ(readBYTE(&g_), 0xAB);
    uint8_t block[3] = {};
    readCount(&g_, block, 3);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[2], 3);
    EXPECT_EQ(g_.result, 0);
}

TEST_F(FilePrimitives, WritesAreLittleEndianAndTruncated) {
    CreateFile();
    writeWORD(&g_, 0x1234);
    writeWORD(&g_, -1);
    // Only the low 16 bits go out, so 0x123456 is stored as 56 34. In the same way 0x1FF below is
    // stored as the single byte FF.
    writeWORD(&g_, 0x123456);
    writeDWORD(&g_, 0x12345678u);
    writeBYTE(&g_, 0x1FF);
    const uint8_t block[2] = {9, 8};
    writeCount(&g_, block, 2);
    EXPECT_EQ(g_.result, 0);
    EXPECT_EQ(FileBytes(), (std::vector<uint8_t>{0x34, 0x12, 0xFF, 0xFF, 0x56, 0x34, 0x78, 0x56, 0x34, 0x12,
                                                 0xFF, 9, 8}));
}

TEST_F(FilePrimitives, ReadingPastTheEndRecordsEofErr) {
    OpenFile({1});
    readBYTE(&g_);
    EXPECT_EQ(g_.result, 0);
    readBYTE(&g_);
    EXPECT_EQ(g_.result, eofErr);

    // Without this reset the eofErr from above would satisfy the last check even if the short read
    // went unnoticed.
    g_.result = 0;
    OpenFile({1, 2});
    uint8_t block[8];
    readCount(&g_, block, 8);
    EXPECT_EQ(g_.result, eofErr);
}

TEST_F(FilePrimitives, SuccessNeverClearsResultAndTheLatestFailureWins) {
    OpenFile({1, 2, 3, 4});
    tb::FailNthCall(tb::Routine::FSRead, 1, ioErr);
    readBYTE(&g_);
    EXPECT_EQ(g_.result, ioErr);
    readBYTE(&g_);  // succeeds
    EXPECT_EQ(g_.result, ioErr);
    // The three reads need 1 + 1 + 2 bytes and the file has 4, so this eofErr comes from the
    // injected fault and not from running out of data.
    tb::FailNthCall(tb::Routine::FSRead, 1, eofErr);
    readWORD(&g_);
    EXPECT_EQ(g_.result, eofErr);

    CreateFile();
    g_.result = 0;
    // The byte write passes, the word write fails, and the final double word succeeds without
    // wiping out the error.
    tb::FailNthCall(tb::Routine::FSWrite, 2, dskFulErr);
    writeBYTE(&g_, 1);
    EXPECT_EQ(g_.result, 0);
    writeWORD(&g_, 2);
    EXPECT_EQ(g_.result, dskFulErr);
    writeDWORD(&g_, 3);
    EXPECT_EQ(g_.result, dskFulErr);
}

TEST_F(FilePrimitives, EachPrimitiveIsOneFileManagerCall) {
    OpenFile(std::vector<uint8_t>(64, 0));
    int before = tb::CallCount(tb::Routine::FSRead);
    readBYTE(&g_);
    readWORD(&g_);
    readDWORD(&g_);
    uint8_t block[32];
    readCount(&g_, block, 32);
    EXPECT_EQ(tb::CallCount(tb::Routine::FSRead) - before, 4);
}

TEST_F(FilePrimitives, OnlyTheLow16BitsOfFileRefNameTheFile) {
    OpenFile({0x42});
    // The cast to uint16_t stops a negative reference from sign-extending over the 0x7FFF put in
    // the high half.
    host().fileRef = (int32_t)(0x7FFF0000u | (uint16_t)fileRef_);
    EXPECT_EQ(readBYTE(&g_), 0x42);
    EXPECT_EQ(g_.result, 0);
}

TEST_F(FilePrimitives, DiskFullIsReported) {
    CreateFile();
    // The first word takes 2 of the 3 bytes; the second would need a size of 4.
    tb::SetFileSizeLimit(fileRef_, 3);
    writeWORD(&g_, 1);
    EXPECT_EQ(g_.result, 0);
    writeWORD(&g_, 2);
    EXPECT_EQ(g_.result, dskFulErr);
}

}  // namespace

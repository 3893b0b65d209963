// The chunk rule, partial allocation failures, releases and the revert handle.
#include "module_fixture.h"

#include <gtest/gtest.h>

namespace {

using pcxtest::ModuleFixture;

// Each test gets a fresh session and GlobalData record. The fixture's memory_ stands in front of
// the session's memory, so buffer counts and forced failures cover just what the test itself
// triggers.
class Buffers : public ModuleFixture {};

// One input and its expected result: rows goes into the host's imageRows, rowSize is passed to
// AllocateBuffers, and chunkRows is what the record must then hold.
struct ChunkCase {
    int16_t rows;
    uint32_t rowSize;
    int16_t chunkRows;
};

// A chunk is as many whole rows as fit in 65536 bytes, but at least one and no more than the image
// has. For rows of 1000 bytes, 65536 / 1000 gives 65, and the 536 bytes left over are not used.
TEST_F(Buffers, ChunkRuleKeepsWholeRowsWithin64KiB) {
    const ChunkCase cases[] = {
        {10, 100, 10},      // everything fits
        {100, 1000, 65},    // capped at 65536 bytes
        {1, 70000, 1},      // one row larger than a chunk
        {32767, 1, 32767},  // many tiny rows
        {-5, 1, 1},         // a negative height: 65536 rows do not fit an int16
        {-5, 2, 1},         // 32768 does not either
        {655, 100, 655},    // 65500 bytes, just under the cap
        {656, 100, 655},    // 65600 bytes, just over
        {32767, 196608, 1}, // a product past 32 bits must not wrap to a small chunk
    };
    for (const ChunkCase& c : cases) {
        host().imageRows = c.rows;
        // Zero here and in planeBufferSize turns off the I/O and plane buffers, so the one live
        // buffer counted below must be the row buffer.
        g_.dataLeft = 0;
        g_.planeBufferSize = 0;
        ASSERT_EQ(AllocateBuffers(&g_, c.rowSize), 0);
        EXPECT_EQ(g_.chunkRows, c.chunkRows) << c.rows << " rows of " << c.rowSize;
        EXPECT_EQ(host().pixelData, g_.rowBuffer);
        EXPECT_EQ(memory_.LiveBufferCount(), 1);
        // The row buffer holds chunkRows whole rows; write its last byte.
        g_.rowBuffer[(size_t)g_.chunkRows * c.rowSize - 1] = 1;
        ReleaseBuffers(&g_);
        EXPECT_EQ(memory_.LiveBufferCount(), 0);
    }
}

// The I/O buffer takes the size of the remaining data, capped at 65532 bytes: 500 gives 500, while
// 65533 is cut to 65532.
TEST_F(Buffers, IOBufferFollowsDataLeft) {
    const struct { uint32_t dataLeft; uint16_t ioSize; } cases[] = {
        {100000, 65532}, {65532, 65532}, {65533, 65532}, {500, 500}, {1, 1}};
    host().imageRows = 1;
    for (const auto& c : cases) {
        g_.dataLeft = c.dataLeft;
        ASSERT_EQ(AllocateBuffers(&g_, 10), 0);
        EXPECT_EQ(g_.ioSize, c.ioSize);
        ASSERT_NE(g_.ioBufferId, 0);
        // Touching the last byte lets a sanitizer catch a buffer shorter than ioSize claims.
        g_.ioBuffer[c.ioSize - 1] = 7;
        ReleaseBuffers(&g_);
    }
}

TEST_F(Buffers, NoDataLeftMeansNoIOBufferAndIOFieldsUntouched) {
    host().imageRows = 1;
    g_.dataLeft = 0;
    // Recognisable values, so that any write to these fields shows. With ioBufferId at 0 the
    // pointer belongs to no buffer.
    g_.ioSize = 1234;
    uint8_t sentinel = 0;
    g_.ioBuffer = &sentinel;
    ASSERT_EQ(AllocateBuffers(&g_, 10), 0);
    EXPECT_EQ(g_.ioBufferId, 0);
    EXPECT_EQ(g_.ioSize, 1234);
    EXPECT_EQ(g_.ioBuffer, &sentinel);
    ReleaseBuffers(&g_);
}

TEST_F(Buffers, PlaneBufferOnlyWhenSized) {
    host().imageRows = 2;
    g_.planeBufferSize = 1280;
    ASSERT_EQ(AllocateBuffers(&g_, 320), 0);
    ASSERT_NE(g_.planeBufferId, 0);
    g_.planeBuffer[1279] = 1;
    // The row buffer and the plane buffer; dataLeft was not set, so there is no I/O buffer.
    EXPECT_EQ(memory_.LiveBufferCount(), 2);
    ReleaseBuffers(&g_);
    EXPECT_EQ(g_.planeBufferId, 0);
}

TEST_F(Buffers, RowSizeZeroIsRefusedBeforeDividing) {
    host().imageRows = 10;
    EXPECT_EQ(AllocateBuffers(&g_, 0), kErrBadParams);
    EXPECT_EQ(g_.result, kErrBadParams);
    EXPECT_EQ(memory_.LiveBufferCount(), 0);
}

// Which allocation fails, and what is left allocated, locked and pointed at.
TEST_F(Buffers, PartialFailureLocksNothingAndReleasesWhatWasObtained) {
    // Buffers are obtained in the order row, I/O, plane, so when allocation number failing is
    // refused, failing - 1 buffers are still held.
    for (int failing = 1; failing <= 3; failing++) {
        host().imageRows = 4;
        host().pixelData = nullptr;
        g_.dataLeft = 1000;
        g_.planeBufferSize = 64;
        g_.rowBuffer = g_.ioBuffer = g_.planeBuffer = nullptr;
        g_.ioSize = 0;
        memory_.FailNthBufferAllocation(failing, memFullErr);
        EXPECT_EQ(AllocateBuffers(&g_, 16), memFullErr) << failing;
        EXPECT_EQ(g_.result, memFullErr);
        EXPECT_EQ(memory_.LiveBufferCount(), failing - 1);
        EXPECT_EQ(host().pixelData, nullptr) << "nothing locked";
        EXPECT_EQ(g_.rowBuffer, nullptr);
        EXPECT_EQ(g_.ioBuffer, nullptr);
        EXPECT_EQ(g_.planeBuffer, nullptr);
        // ioSize is set before the I/O buffer's allocation is tried.
        EXPECT_EQ(g_.ioSize, failing >= 2 ? 1000 : 0);
        // AllocateBuffers does not undo its partial work; after a failure the caller must still
        // call ReleaseBuffers.
        ReleaseBuffers(&g_);
        EXPECT_EQ(memory_.LiveBufferCount(), 0);
        EXPECT_EQ(g_.rowBufferId, 0);
        EXPECT_EQ(g_.ioBufferId, 0);
        EXPECT_EQ(g_.planeBufferId, 0);
    }
}

TEST_F(Buffers, ReleaseTwiceReleasesNothingTheSecondTime) {
    host().imageRows = 1;
    g_.dataLeft = 10;
    ASSERT_EQ(AllocateBuffers(&g_, 10), 0);
    ReleaseBuffers(&g_);
    EXPECT_EQ(g_.rowBuffer, nullptr) << "no pointer outlives its buffer";
    EXPECT_EQ(g_.ioBuffer, nullptr);
    EXPECT_EQ(g_.ioSize, 0);
    EXPECT_EQ(host().pixelData, nullptr);
    ReleaseBuffers(&g_);
    EXPECT_EQ(memory_.LiveBufferCount(), 0);
}

TEST_F(Buffers, RevertInfoIsCreatedOnceAndZeroed) {
    // Counted first because other handles may already be live, so the checks compare against this
    // number.
    int before = tb::LiveHandleCount();
    g_.result = 0;
    ASSERT_EQ(AllocateRevertInfo(&g_), 0);
    ASSERT_NE(host().revertInfo, nullptr);
    EXPECT_EQ(tb::GetHandleSize(host().revertInfo), (int32_t)sizeof(FileMap));
    const FileMap* map = FileMapOf(&g_);
    EXPECT_EQ(map->fileLength, 0);
    EXPECT_EQ(map->paletteOffset, 0);
    EXPECT_EQ(tb::LiveHandleCount(), before + 1);

    Handle first = host().revertInfo;
    // A value neither success nor memFullErr would give, which proves the second call leaves
    // result alone.
    g_.result = -77;
    EXPECT_EQ(AllocateRevertInfo(&g_), -77) << "an existing handle returns result unchanged";
    EXPECT_EQ(host().revertInfo, first);
    EXPECT_EQ(tb::LiveHandleCount(), before + 1);
}

TEST_F(Buffers, RevertInfoFailureIsMemFullAndRetried) {
    // The fault removes itself once it fires, so the second call reaches the session's own memory.
    // It tries again because revertInfo is still null.
    memory_.FailNthNewHandle(1);
    EXPECT_EQ(AllocateRevertInfo(&g_), memFullErr);
    EXPECT_EQ(host().revertInfo, nullptr);
    g_.result = 0;
    EXPECT_EQ(AllocateRevertInfo(&g_), 0);
    EXPECT_NE(host().revertInfo, nullptr);
}

}  // namespace

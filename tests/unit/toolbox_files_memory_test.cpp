// The File Manager and Memory Manager of the Toolbox stand-in: what the
// module relies on of them.
#include "toolbox_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// The count is both request and result: eight bytes are asked for, and it comes back as the three
// that were moved. A second read at the end moves nothing and still reports eofErr, so a caller
// has to look at the count and not only at the code.
TEST(FileManager, ShortReadMovesWhatThereIsAndReportsEof) {
    const uint8_t bytes[] = {1, 2, 3};
    int16_t ref = tb::OpenMemoryFile(bytes, 3);
    uint8_t buf[8] = {};
    int32_t count = 8;
    EXPECT_EQ(FSRead(ref, &count, buf), eofErr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(buf[2], 3);
    // The previous call left its own result in count, so the request has to be set again before
    // every read.
    count = 1;
    EXPECT_EQ(FSRead(ref, &count, buf), eofErr);
    EXPECT_EQ(count, 0);
    tb::CloseFile(ref);
}

// A position equal to the length is valid, since that is where the next write would go. For ten
// bytes, 10 is accepted and 11 is refused.
TEST(FileManager, SetFPosRefusesNegativeAndPastTheEnd) {
    const uint8_t bytes[10] = {};
    int16_t ref = tb::OpenMemoryFile(bytes, 10);
    EXPECT_EQ(SetFPos(ref, fsFromStart, -1), posErr);
    EXPECT_EQ(SetFPos(ref, fsFromStart, 11), eofErr);
    EXPECT_EQ(SetFPos(ref, fsFromStart, 10), noErr);
    EXPECT_EQ(SetFPos(ref, fsFromStart, 0), noErr);
    int32_t eof = 0;
    EXPECT_EQ(GetEOF(ref, &eof), noErr);
    EXPECT_EQ(eof, 10);
    // 999 is not an open reference, which gives a different code from a bad position.
    EXPECT_EQ(SetFPos(999, fsFromStart, 0), rfNumErr);
    tb::CloseFile(ref);
}

TEST(FileManager, RealFilesReadWriteAndPosition) {
    // mkstemp replaces the X characters in place, so the path has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/pcx-fm-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Starting at a value other than noErr makes the check below prove that OpenFile stored its
    // result.
    OSErr err = 1;
    int16_t ref = tb::OpenFile(path, tb::OpenMode::Create, &err);
    ASSERT_NE(ref, 0);
    EXPECT_EQ(err, noErr);
    const char text[] = "hello";
    int32_t count = 5;
    EXPECT_EQ(FSWrite(ref, &count, text), noErr);
    // The write left the position at 5. Going back to 1 leaves exactly four bytes, and a read that
    // ends right at the end of the file gives noErr, not eofErr.
    EXPECT_EQ(SetFPos(ref, fsFromStart, 1), noErr);
    char buf[4] = {};
    count = 4;
    EXPECT_EQ(FSRead(ref, &count, buf), noErr);
    EXPECT_EQ(std::string(buf, 4), "ello");
    EXPECT_EQ(tb::CloseFile(ref), noErr);

    ref = tb::OpenFile(path, tb::OpenMode::Read, &err);
    ASSERT_NE(ref, 0);
    count = 1;
    EXPECT_EQ(FSWrite(ref, &count, text), wrPermErr);
    tb::CloseFile(ref);
    unlink(path);

    EXPECT_EQ(tb::OpenFile("/nonexistent/dir/x", tb::OpenMode::Read, &err), 0);
    EXPECT_NE(err, noErr);
    EXPECT_EQ(tb::OpenFile("/tmp", tb::OpenMode::Read, &err), 0) << "a directory is not a file";
}

TEST(FileManager, InjectedFaultHitsTheNthCallOnce) {
    // This clears the call counts as well as any armed fault, so the total of three below holds
    // whatever ran earlier.
    tb::ResetFaults();
    const uint8_t bytes[4] = {};
    int16_t ref = tb::OpenMemoryFile(bytes, 4);
    tb::FailNthCall(tb::Routine::FSRead, 2, ioErr);
    uint8_t b;
    int32_t count = 1;
    EXPECT_EQ(FSRead(ref, &count, &b), noErr);
    count = 1;
    EXPECT_EQ(FSRead(ref, &count, &b), ioErr);
    count = 1;
    EXPECT_EQ(FSRead(ref, &count, &b), noErr);
    // The call that was made to fail is counted too.
    EXPECT_EQ(tb::CallCount(tb::Routine::FSRead), 3);
    tb::CloseFile(ref);
    tb::ResetFaults();
}

// With a limit of 3, a write of five bytes stores "abc", sets count to 3 and reports dskFulErr, so
// a failed write can still have changed the file.
TEST(FileManager, DiskFullWritesWhatFits) {
    int16_t ref = tb::CreateMemoryFile();
    tb::SetFileSizeLimit(ref, 3);
    int32_t count = 5;
    EXPECT_EQ(FSWrite(ref, &count, "abcde"), dskFulErr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(tb::MemoryFileContents(ref).size(), 3u);
    tb::CloseFile(ref);
}

// Writes over part of the bytes, across the end, and past a gap, then the
// file emptied and written again.
TEST(FileManager, MemoryFileWritesOverAcrossAndPastItsEnd) {
    using Bytes = std::vector<uint8_t>;
    int16_t ref = tb::CreateMemoryFile();
    int32_t count = 4;
    EXPECT_EQ(FSWrite(ref, &count, "abcd"), noErr);
    EXPECT_EQ(SetFPos(ref, fsFromStart, 1), noErr);
    count = 2;
    EXPECT_EQ(FSWrite(ref, &count, "XY"), noErr);
    EXPECT_EQ(tb::MemoryFileContents(ref), (Bytes{'a', 'X', 'Y', 'd'}));
    // The position is now 3, after "XY". The three new bytes replace 'd' and add two more, so the
    // length goes from 4 to 6.
    count = 3;
    EXPECT_EQ(FSWrite(ref, &count, "123"), noErr);
    EXPECT_EQ(tb::MemoryFileContents(ref), (Bytes{'a', 'X', 'Y', '1', '2', '3'}));
    // A position past the end is reached by SetFPos only up to the end; a
    // window starting past it writes after a gap of zeros.
    OSErr err = 1;
    // The file holds six bytes and the window starts at 7, so writing one byte fills index 6 with
    // zero and makes the length 8. The length of -1 leaves the window open-ended.
    int16_t past = tb::OpenWindow(ref, 7, -1, &err);
    ASSERT_NE(past, 0);
    count = 1;
    EXPECT_EQ(FSWrite(past, &count, "z"), noErr);
    EXPECT_EQ(tb::MemoryFileContents(ref), (Bytes{'a', 'X', 'Y', '1', '2', '3', 0, 'z'}));
    tb::CloseFile(past);

    tb::EmptyMemoryFile(ref);
    EXPECT_TRUE(tb::MemoryFileContents(ref).empty());
    int32_t eof = -1;
    EXPECT_EQ(GetEOF(ref, &eof), noErr);
    EXPECT_EQ(eof, 0);
    // The position stood at 6 before the file was emptied. Getting just these two bytes, with no
    // zeros before them, shows that emptying also takes the position back to the start.
    count = 2;
    EXPECT_EQ(FSWrite(ref, &count, "hi"), noErr);
    EXPECT_EQ(tb::MemoryFileContents(ref), (Bytes{'h', 'i'}));
    tb::CloseFile(ref);

    // A file opened read-only is left as it is.
    int16_t fixed = tb::OpenMemoryFile("abc", 3);
    tb::EmptyMemoryFile(fixed);
    EXPECT_EQ(tb::MemoryFileContents(fixed).size(), 3u);
    tb::CloseFile(fixed);
}

TEST(MemoryManager, ClearHandlesAreZeroedAndCounted) {
    // Handles from elsewhere may still be live, so the test compares with this starting count and
    // not with zero.
    int before = tb::LiveHandleCount();
    Handle h = NewHandleClear(100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MemError(), noErr);
    for (int i = 0; i < 100; i++) ASSERT_EQ((*h)[i], 0);
    EXPECT_EQ(tb::LiveHandleCount(), before + 1);
    tb::DisposeHandle(h);
    EXPECT_EQ(tb::LiveHandleCount(), before);
}

// The failing call returns null and leaves its reason in MemError. The next successful call sets
// MemError back to noErr, so it must be read before another allocation.
TEST(MemoryManager, InjectedAllocationFailureSetsMemError) {
    tb::ResetFaults();
    tb::FailNthCall(tb::Routine::NewHandleClear, 1, memFullErr);
    EXPECT_EQ(NewHandleClear(16), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    Handle h = NewHandleClear(16);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(MemError(), noErr);
    tb::DisposeHandle(h);
}

TEST(MemoryManager, StressMovesUnlockedBlocksButNotLockedOnes) {
    // The setting outlives the test, so the old value is kept here and put back at the end.
    bool was = tb::RelocationStress();
    tb::SetRelocationStress(true);
    Handle h = NewHandleClear(8);
    (*h)[0] = 42;
    HLock(h);
    Ptr lockedAt = *h;
    Handle other = NewHandleClear(8);  // enters the Memory Manager
    EXPECT_EQ(*h, lockedAt) << "a locked block stays put";
    HUnlock(h);
    // Taken again after HUnlock, so that the comparison below covers only what HNoPurge does. The
    // old address is compared and never read through, because the block may have left it.
    Ptr unlockedAt = *h;
    HNoPurge(other);  // enters again: h is unlocked now and moves
    EXPECT_NE(*h, unlockedAt);
    EXPECT_EQ((*h)[0], 42) << "contents move with the block";
    // Two locks and one unlock leave the block unlocked. Code that locks a handle its caller has
    // already locked therefore ends the caller's lock when it unlocks.
    HLock(h);
    HLock(h);
    HUnlock(h);
    EXPECT_FALSE(tb::IsLocked(h)) << "locks are not counted";
    tb::DisposeHandle(h);
    tb::DisposeHandle(other);
    tb::SetRelocationStress(was);
}

}  // namespace

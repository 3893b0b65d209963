// The File Manager's windows onto part of a file, its read-ahead for short
// reads of files on disk, and its table of open files: each window is a
// whole file to whoever reads or writes it, the read-ahead changes neither
// the bytes nor which call an injected fault hits, and references on
// different threads do not disturb each other.
#include "toolbox_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

// A file on disk with the given bytes, removed with the object.
class DiskFile {
public:
    explicit DiskFile(const Bytes& bytes) {
        char templ[] = "/tmp/pcx-fmw-XXXXXX";
        int fd = mkstemp(templ);
        path_ = templ;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
            close(fd);
        }
    }
    ~DiskFile() { unlink(path_.c_str()); }
    int16_t Open(tb::OpenMode mode = tb::OpenMode::Read) const {
        OSErr err = 0;
        int16_t ref = tb::OpenFile(path_, mode, &err);
        EXPECT_GT(ref, 0) << err;
        return ref;
    }
    Bytes Contents() const {
        std::ifstream in(path_, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

// Reads everything through ref in calls of `step` bytes; the bytes, and the
// code of the call that ended it.
Bytes ReadAll(int16_t ref, int32_t step, OSErr* last) {
    Bytes out;
    Bytes buf((size_t)step);
    for (;;) {
        int32_t count = step;
        OSErr err = FSRead(ref, &count, buf.data());
        out.insert(out.end(), buf.begin(), buf.begin() + count);
        if (err != noErr) {
            *last = err;
            return out;
        }
    }
}

// ---------------------------------------------------------------- windows

struct WindowCase {
    const char* name;
    bool onDisk;
    int32_t step;  // bytes per FSRead
};

class FileWindow : public ::testing::TestWithParam<WindowCase> {
protected:
    int16_t OpenBase(const Bytes& bytes) {
        if (!GetParam().onDisk) return tb::OpenMemoryFile(bytes.data(), bytes.size());
        disk_ = std::make_unique<DiskFile>(bytes);
        return disk_->Open();
    }
    std::unique_ptr<DiskFile> disk_;
};

TEST_P(FileWindow, IsAWholeFileOfItsBytes) {
    Bytes file = Counting(10000);
    int16_t base = OpenBase(file);
    // Windows inside, at the end, open-ended, empty, past the end, and a
    // window of a window.
    struct Part {
        int64_t offset, length;
        size_t first, count;
    };
    OSErr err = 1;
    for (Part p : {Part{100, 5000, 100, 5000}, Part{9000, 1000, 9000, 1000}, Part{9990, -1, 9990, 10},
                   Part{4000, 0, 4000, 0}, Part{9500, 2000, 9500, 500}, Part{20000, 10, 10000, 0}}) {
        std::string what = std::to_string(p.offset) + "+" + std::to_string(p.length);
        int16_t w = tb::OpenWindow(base, p.offset, p.length, &err);
        ASSERT_GT(w, 0) << what;
        EXPECT_EQ(err, noErr);
        int32_t eof = -1;
        EXPECT_EQ(GetEOF(w, &eof), noErr);
        EXPECT_EQ(eof, (int32_t)p.count) << what;
        OSErr last = noErr;
        Bytes got = ReadAll(w, GetParam().step, &last);
        EXPECT_EQ(last, eofErr) << what;
        EXPECT_EQ(got, Bytes(file.begin() + (ptrdiff_t)p.first, file.begin() + (ptrdiff_t)(p.first + p.count)))
            << what;
        // Positions are the window's own.
        EXPECT_EQ(SetFPos(w, fsFromStart, (int32_t)p.count + 1), eofErr) << what;
        EXPECT_EQ(SetFPos(w, fsFromLEOF, 0), noErr);
        EXPECT_EQ(SetFPos(w, fsFromStart, 0), noErr);
        if (p.count >= 3) {
            uint8_t two[2];
            int32_t count = 2;
            ASSERT_EQ(SetFPos(w, fsFromLEOF, -3), noErr);
            EXPECT_EQ(FSRead(w, &count, two), noErr);
            EXPECT_EQ(two[0], file[p.first + p.count - 3]) << what;
            // A window of this window: its last two bytes.
            int16_t inner = tb::OpenWindow(w, (int64_t)p.count - 2, 100, &err);
            ASSERT_GT(inner, 0);
            count = 2;
            EXPECT_EQ(FSRead(inner, &count, two), noErr);
            EXPECT_EQ(two[1], file[p.first + p.count - 1]) << what;
            EXPECT_EQ(GetEOF(inner, &eof), noErr);
            EXPECT_EQ(eof, 2);
            tb::CloseFile(inner);
        }
        EXPECT_EQ(tb::CloseFile(w), noErr);
    }
    // The base's own position was never moved by the windows.
    int32_t count = 4;
    uint8_t four[4];
    EXPECT_EQ(FSRead(base, &count, four), noErr);
    EXPECT_EQ(Bytes(four, four + 4), Bytes(file.begin(), file.begin() + 4));
    tb::CloseFile(base);
}

TEST_P(FileWindow, OutlivesTheReferenceItWasOpenedFrom) {
    Bytes file = Counting(3000);
    int16_t base = OpenBase(file);
    int16_t w = tb::OpenWindow(base, 1000, 1000);
    ASSERT_GT(w, 0);
    EXPECT_EQ(tb::CloseFile(base), noErr);
    OSErr last = noErr;
    EXPECT_EQ(ReadAll(w, GetParam().step, &last), Bytes(file.begin() + 1000, file.begin() + 2000));
    EXPECT_EQ(tb::CloseFile(w), noErr);
    EXPECT_EQ(tb::CloseFile(w), rfNumErr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileWindow,
                         ::testing::Values(WindowCase{"memory_bytes", false, 1}, WindowCase{"memory_blocks", false, 777},
                                           WindowCase{"disk_bytes", true, 1}, WindowCase{"disk_words", true, 2},
                                           WindowCase{"disk_blocks", true, 777}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileWindowWriting, WritesLandInTheirPartOfTheFile) {
    for (bool onDisk : {false, true}) {
        DiskFile disk({});
        int16_t base = onDisk ? disk.Open(tb::OpenMode::ReadWrite) : tb::CreateMemoryFile();
        int32_t count = 4;
        ASSERT_EQ(FSWrite(base, &count, "HEAD"), noErr);
        // Open-ended at the end of the file: it grows with what is written.
        int16_t page = tb::OpenWindow(base, 4, -1);
        ASSERT_GT(page, 0);
        count = 5;
        EXPECT_EQ(FSWrite(page, &count, "hello"), noErr);
        ASSERT_EQ(SetFPos(page, fsFromStart, 1), noErr);
        count = 1;
        EXPECT_EQ(FSWrite(page, &count, "E"), noErr);
        int32_t eof = 0;
        EXPECT_EQ(GetEOF(page, &eof), noErr);
        EXPECT_EQ(eof, 5);
        // Fixed length: full at its end.
        int16_t fixed = tb::OpenWindow(base, 0, 2);
        count = 3;
        EXPECT_EQ(FSWrite(fixed, &count, "xyz"), dskFulErr);
        EXPECT_EQ(count, 2);
        tb::SetFileSizeLimit(page, 6);
        ASSERT_EQ(SetFPos(page, fsFromLEOF, 0), noErr);
        count = 3;
        EXPECT_EQ(FSWrite(page, &count, "!!!"), dskFulErr) << "the limit counts within the window";
        EXPECT_EQ(count, 1);
        if (!onDisk) {
            EXPECT_EQ(tb::MemoryFileContents(page), (Bytes{'h', 'E', 'l', 'l', 'o', '!'}));
        }
        tb::CloseFile(fixed);
        tb::CloseFile(page);
        Bytes whole = onDisk ? (tb::CloseFile(base), disk.Contents()) : tb::MemoryFileContents(base);
        EXPECT_EQ(std::string(whole.begin(), whole.end()), "xyADhEllo!") << (onDisk ? "disk" : "memory");
        if (!onDisk) tb::CloseFile(base);
    }
}

TEST(FileWindowWriting, ReadOnlyStaysReadOnlyAndBadRequestsAreRefused) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    int16_t base = tb::OpenMemoryFile(bytes, 4);
    int16_t w = tb::OpenWindow(base, 1, 2);
    int32_t count = 1;
    EXPECT_EQ(FSWrite(w, &count, "x"), wrPermErr);
    OSErr err = noErr;
    EXPECT_EQ(tb::OpenWindow(base, -1, 2, &err), 0);
    EXPECT_EQ(err, -50);
    EXPECT_EQ(tb::OpenWindow(base, 0, -2, &err), 0);
    EXPECT_EQ(err, -50);
    EXPECT_EQ(tb::OpenWindow(w, 3, 1, &err), 0) << "beyond the end of a fixed window";
    EXPECT_EQ(err, -50);
    tb::CloseFile(w);
    tb::CloseFile(base);
    EXPECT_EQ(tb::OpenWindow(base, 0, 1, &err), 0);
    EXPECT_EQ(err, rfNumErr);
}

// ---------------------------------------------------------------- read-ahead

// Byte-by-byte reads of a file on disk make few reads of the file system,
// and give the bytes of the file.
TEST(FileReadAhead, ShortReadsShareReadsOfTheDisk) {
    Bytes file = Counting(20000);
    DiskFile disk(file);
    int16_t ref = disk.Open();
    ASSERT_EQ(SetFPos(ref, fsFromLEOF, -769), noErr);
    tb::ResetFaults();
    OSErr last = noErr;
    Bytes palette = ReadAll(ref, 1, &last);
    EXPECT_EQ(last, eofErr);
    EXPECT_EQ(palette, Bytes(file.end() - 769, file.end()));
    EXPECT_EQ(tb::CallCount(tb::Routine::FSRead), 770);
    EXPECT_LE(tb::SystemReadCount(), 2) << "one block for the palette, one at the end";
    // Long reads go straight to the file.
    ASSERT_EQ(SetFPos(ref, fsFromStart, 0), noErr);
    tb::ResetFaults();
    Bytes all = ReadAll(ref, 4096, &last);
    EXPECT_EQ(all, file);
    tb::CloseFile(ref);
}

// The read-ahead sits behind fault injection: in a sweep, the nth call of
// a byte-by-byte read fails, and only it, on disk as in memory.
TEST(FileReadAhead, EveryCallStillFailsOnItsOwn) {
    Bytes file = Counting(300);
    DiskFile disk(file);
    for (int k = 1; k <= 301; k++) {
        int16_t ref = disk.Open();
        tb::ResetFaults();
        tb::FailNthCall(tb::Routine::FSRead, k, ioErr);
        Bytes got;
        std::vector<int> failed;
        for (int call = 1; call <= 301; call++) {
            uint8_t b = 0;
            int32_t count = 1;
            OSErr err = FSRead(ref, &count, &b);
            if (err == ioErr) failed.push_back(call);
            else if (err == noErr) got.push_back(b);
        }
        EXPECT_EQ(failed, std::vector<int>{k}) << "k = " << k;
        // The failed call moved nothing: every byte still arrives, in order.
        EXPECT_EQ(got, file) << "k = " << k;
        tb::CloseFile(ref);
    }
    tb::ResetFaults();
}

// ---------------------------------------------------------------- the table of open files

TEST(FileTable, AtMostItsSlotsAreOpenAndClosedNumbersAreStale) {
    const uint8_t byte = 7;
    int before = tb::OpenFileCount();
    std::vector<int16_t> refs;
    for (;;) {
        int16_t r = tb::OpenMemoryFile(&byte, 1);
        if (r == 0) break;
        refs.push_back(r);
        ASSERT_LE(refs.size(), 2000u);
    }
    EXPECT_EQ(tb::OpenFileCount(), 1024);
    EXPECT_EQ(refs.size(), (size_t)(1024 - before));
    OSErr err = noErr;
    EXPECT_EQ(tb::OpenWindow(refs[0], 0, 1, &err), 0);
    EXPECT_EQ(err, tb::tmfoErr);
    int16_t closed = refs.back();
    refs.pop_back();
    ASSERT_EQ(tb::CloseFile(closed), noErr);
    int16_t again = tb::OpenMemoryFile(&byte, 1);
    EXPECT_GT(again, 0);
    EXPECT_NE(again, closed) << "a closed number is not handed out at once";
    int32_t eof = 0;
    EXPECT_EQ(GetEOF(closed, &eof), rfNumErr);
    refs.push_back(again);
    for (int16_t r : refs) tb::CloseFile(r);
    EXPECT_EQ(tb::OpenFileCount(), before);
}

// Threads open, read through windows and close their own files while
// others do the same; each sees exactly its own bytes.
TEST(FileTableThreads, ManyThreadsOpenReadAndClose) {
    constexpr int kThreads = 12;
    Bytes file = Counting(5000);
    DiskFile disk(file);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; round++) {
                int16_t base = (t + round) % 2 ? disk.Open() : tb::OpenMemoryFile(file.data(), file.size());
                int64_t offset = (t * 97 + round * 31) % 4000;
                int16_t w = tb::OpenWindow(base, offset, 700);
                OSErr last = noErr;
                Bytes got = ReadAll(w, 1 + (round % 3) * 100, &last);
                if (got != Bytes(file.begin() + offset, file.begin() + offset + 700)) failures++;
                if (tb::CloseFile(w) != noErr || tb::CloseFile(base) != noErr) failures++;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

// Fault sweeps: for opening and saving files of every kind, the k-th call of
// each File Manager routine, the k-th buffer allocation, the k-th newHandle
// and the k-th NewHandleClear fail, for every k from the first call to one
// past the last. Each run must hand the host a code that names the fault
// (or succeed when the fault lands after the last call), hold no buffer
// after the finish selector, leave no handle behind with its session, and
// leave the module's state fit for the next operation, which must give the
// same pixels or bytes as a run without faults.
#include "robust_support.h"

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

using namespace pcxtest;

constexpr OSErr kInjected = ioErr;
constexpr int16_t kBufferFault = nilHandleErr;

const char* NameOf(tb::Routine r) {
    switch (r) {
        case tb::Routine::FSRead: return "FSRead";
        case tb::Routine::FSWrite: return "FSWrite";
        case tb::Routine::SetFPos: return "SetFPos";
        case tb::Routine::GetEOF: return "GetEOF";
        default: return "another routine";
    }
}

struct ReadCase {
    const char* name;
    std::function<Bytes()> make;
};

std::vector<ReadCase> ReadCases() {
    return {
        {"bitmap", [] { return SavedFile({"bitmap", ImageMode::Bitmap, 37, 20, 0}); }},
        // Data beyond one I/O buffer and rows beyond one chunk.
        {"gray_two_blocks", [] { return SavedFile({"gray", ImageMode::Gray, 400, 300, 0}); }},
        {"indexed16", [] { return SavedFile({"indexed16", ImageMode::Indexed, 45, 30, 16}); }},
        {"indexed256", [] { return SavedFile({"indexed256", ImageMode::Indexed, 60, 20, 200}); }},
        {"rgb_two_chunks", [] { return SavedFile({"rgb", ImageMode::RGB, 150, 160, 0}); }},
        {"2bit_trailing", [] { return HandMade(5, 2, 1, 9, 4, 4, true); }},
        {"4bit", [] { return HandMade(4, 4, 1, 9, 4, 6, false); }},
        {"1bit_3plane", [] { return HandMade(5, 1, 3, 20, 5, 4, false); }},
        {"indexed16_short", [] {
             Bytes f = SavedFile({"indexed16", ImageMode::Indexed, 45, 30, 16});
             f.resize(128 + (f.size() - 128) / 2);
             return f;
         }},
    };
}

// What a read without faults gives, for comparing after a fault.
struct Baseline {
    Bytes file;
    Bytes pixels;
};

class RobustReadFaults : public RobustTest, public ::testing::WithParamInterface<ReadCase> {
protected:
    void SetUp() override {
        RobustTest::SetUp();
        base_.file = GetParam().make();
        hostkit::Session session(main_entry);
        CollectingSink sink;
        ASSERT_TRUE(Open(session, base_.file, sink).ok());
        base_.pixels = sink.pixels_;
    }

    // Runs one read with a fault armed by arm() in a fresh session; returns
    // its code. Then checks the buffers, that the same session reads the
    // file faultlessly afterwards, and that the session leaves no handle.
    int16_t FaultedRead(const std::function<void(pcxtest::TestMemory&)>& arm) {
        int handles = tb::LiveHandleCount();
        int16_t code;
        {
            hostkit::Session session(main_entry);
            pcxtest::TestMemory memory(session);
            int16_t ref = tb::OpenMemoryFile(base_.file.data(), base_.file.size());
            tb::ResetFaults();
            arm(memory);
            code = ReadSelectors(session, ref);
            tb::CloseFile(ref);
            EXPECT_EQ(memory.LiveBufferCount(), 0) << "after the finish selector";
            tb::ResetFaults();
            memory.ClearFaults();
            CollectingSink sink;
            Status again = Open(session, base_.file, sink);
            EXPECT_TRUE(again.ok()) << again.message;
            EXPECT_EQ(sink.pixels_, base_.pixels) << "the read after the fault";
        }
        EXPECT_EQ(tb::LiveHandleCount(), handles);
        return code;
    }

    // Calls of the routine that a faultless read makes.
    int CallsOf(tb::Routine routine) {
        hostkit::Session session(main_entry);
        int16_t ref = tb::OpenMemoryFile(base_.file.data(), base_.file.size());
        tb::ResetFaults();
        EXPECT_EQ(ReadSelectors(session, ref), 0);
        tb::CloseFile(ref);
        return tb::CallCount(routine);
    }

    Baseline base_;
};

TEST_P(RobustReadFaults, EveryFileManagerCall) {
    for (tb::Routine routine : {tb::Routine::FSRead, tb::Routine::SetFPos, tb::Routine::GetEOF}) {
        int calls = CallsOf(routine);
        ASSERT_GT(calls, 0);
        for (int k = 1; k <= calls + 1; k++) {
            int16_t code = FaultedRead([&](pcxtest::TestMemory&) { tb::FailNthCall(routine, k, kInjected); });
            if (k > calls) {
                EXPECT_EQ(code, 0) << NameOf(routine) << " call " << k;
            } else {
                EXPECT_EQ(code, kInjected) << NameOf(routine) << " call " << k << " of " << calls;
            }
        }
        std::printf("[ sweep    ] read %s: %s, k = 1..%d\n", GetParam().name, NameOf(routine), calls + 1);
    }
}

// Files on disk are read through the File Manager's read-ahead, memory
// files are not: the same FSRead calls are made, and a fault at each of
// them ends the read with the same code.
TEST_P(RobustReadFaults, FileOnDiskFailsAtTheSameCallsAsInMemory) {
    char path[] = "/tmp/pcx-sweep-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, base_.file.data(), base_.file.size()), (ssize_t)base_.file.size());
    close(fd);
    auto sweep = [&](const std::function<int16_t()>& open) {
        std::vector<int16_t> codes;
        int calls = 0;
        for (int k = 1; k <= calls + 1; k++) {
            hostkit::Session session(main_entry);
            int16_t ref = open();
            tb::ResetFaults();
            if (k == 1) {
                EXPECT_EQ(ReadSelectors(session, ref), 0);
                calls = tb::CallCount(tb::Routine::FSRead);
                codes.push_back((int16_t)calls);
            } else {
                tb::FailNthCall(tb::Routine::FSRead, k - 1, kInjected);
                codes.push_back(ReadSelectors(session, ref));
            }
            tb::CloseFile(ref);
        }
        tb::ResetFaults();
        return codes;
    };
    std::vector<int16_t> inMemory = sweep([&] { return tb::OpenMemoryFile(base_.file.data(), base_.file.size()); });
    std::vector<int16_t> onDisk = sweep([&] { return tb::OpenFile(path, tb::OpenMode::Read, nullptr); });
    unlink(path);
    ASSERT_GT(inMemory.size(), 1u);
    EXPECT_EQ(onDisk, inMemory) << "the call count, then the code of a fault at each call";
}

TEST_P(RobustReadFaults, EveryBufferAllocation) {
    int allocations;
    {
        hostkit::Session session(main_entry);
        pcxtest::TestMemory memory(session);
        int16_t ref = tb::OpenMemoryFile(base_.file.data(), base_.file.size());
        ASSERT_EQ(ReadSelectors(session, ref), 0);
        tb::CloseFile(ref);
        allocations = memory.BufferAllocations();
    }
    ASSERT_GT(allocations, 0);
    std::printf("[ sweep    ] read %s: buffer allocation, k = 1..%d\n", GetParam().name, allocations + 1);
    for (int k = 1; k <= allocations + 1; k++) {
        int16_t code = FaultedRead([&](pcxtest::TestMemory& m) { m.FailNthBufferAllocation(k, kBufferFault); });
        EXPECT_EQ(code, k > allocations ? 0 : kBufferFault) << "allocation " << k;
    }
}

TEST_P(RobustReadFaults, EveryHandleAllocation) {
    // newHandle: the document's revert handle.
    for (int k = 1; k <= 2; k++) {
        int16_t code = FaultedRead([&](pcxtest::TestMemory& m) { m.FailNthNewHandle(k); });
        EXPECT_EQ(code, k == 1 ? memFullErr : 0) << "newHandle " << k;
    }
    // NewHandleClear: the module's state record, and anything else it makes.
    int calls = CallsOf(tb::Routine::NewHandleClear);
    ASSERT_GT(calls, 0);
    std::printf("[ sweep    ] read %s: newHandle, k = 1..2; NewHandleClear, k = 1..%d\n", GetParam().name, calls + 1);
    for (int k = 1; k <= calls + 1; k++) {
        int16_t code =
            FaultedRead([&](pcxtest::TestMemory&) { tb::FailNthCall(tb::Routine::NewHandleClear, k, memFullErr); });
        EXPECT_EQ(code, k > calls ? 0 : memFullErr) << "NewHandleClear " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RobustReadFaults, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- saving

std::vector<ImageCase> SaveCases() {
    return {
        {"bitmap", ImageMode::Bitmap, 37, 20, 0},
        {"gray_two_blocks", ImageMode::Gray, 400, 300, 0},
        {"indexed16", ImageMode::Indexed, 45, 30, 16},
        {"indexed256", ImageMode::Indexed, 60, 20, 200},
        {"rgb_two_chunks", ImageMode::RGB, 150, 160, 0},
    };
}

class RobustSaveFaults : public RobustTest, public ::testing::WithParamInterface<ImageCase> {
protected:
    void SetUp() override {
        RobustTest::SetUp();
        file_ = SavedFile(GetParam());
    }

    // One save with a fault armed by arm(), into a fresh memory file of a
    // fresh session; then a faultless save in the same session must write
    // the same bytes as a save without faults.
    Status FaultedSave(const std::function<void(pcxtest::TestMemory&)>& arm) {
        int handles = tb::LiveHandleCount();
        Status s;
        {
            hostkit::Session session(main_entry);
            pcxtest::TestMemory memory(session);
            pcxtest::MemoryImage image = Pattern(GetParam());
            int16_t ref = tb::CreateMemoryFile();
            tb::ResetFaults();
            arm(memory);
            s = hostkit::SavePcx(session, image, ref);
            tb::ResetFaults();
            memory.ClearFaults();
            tb::CloseFile(ref);
            EXPECT_EQ(memory.LiveBufferCount(), 0) << "after the finish selectors";
            EXPECT_TRUE(s.ok() || !s.message.empty());

            ref = tb::CreateMemoryFile();
            Status again = hostkit::SavePcx(session, image, ref);
            EXPECT_TRUE(again.ok()) << again.message;
            EXPECT_EQ(tb::MemoryFileContents(ref), file_) << "the save after the fault";
            tb::CloseFile(ref);
        }
        EXPECT_EQ(tb::LiveHandleCount(), handles);
        return s;
    }

    template <class Count>
    int CallsOfSave(Count count) {
        hostkit::Session session(main_entry);
        pcxtest::TestMemory memory(session);
        pcxtest::MemoryImage image = Pattern(GetParam());
        int16_t ref = tb::CreateMemoryFile();
        tb::ResetFaults();
        EXPECT_TRUE(hostkit::SavePcx(session, image, ref).ok());
        tb::CloseFile(ref);
        return count(memory);
    }

    Bytes file_;
};

TEST_P(RobustSaveFaults, EveryFileManagerCall) {
    for (tb::Routine routine : {tb::Routine::FSWrite, tb::Routine::SetFPos, tb::Routine::GetEOF, tb::Routine::FSRead}) {
        int calls = CallsOfSave([routine](pcxtest::TestMemory&) { return tb::CallCount(routine); });
        for (int k = 1; k <= calls + 1; k++) {
            Status s = FaultedSave([&](pcxtest::TestMemory&) { tb::FailNthCall(routine, k, kInjected); });
            if (k > calls) {
                EXPECT_TRUE(s.ok()) << NameOf(routine) << " call " << k << ": " << s.message;
            } else {
                EXPECT_EQ(s.code, kInjected) << NameOf(routine) << " call " << k << ": " << s.message;
            }
        }
        std::printf("[ sweep    ] save %s: %s, k = 1..%d\n", GetParam().name, NameOf(routine), calls + 1);
    }
}

TEST_P(RobustSaveFaults, EveryBufferAllocation) {
    int allocations = CallsOfSave([](pcxtest::TestMemory& m) { return m.BufferAllocations(); });
    ASSERT_GT(allocations, 0);
    std::printf("[ sweep    ] save %s: buffer allocation, k = 1..%d\n", GetParam().name, allocations + 1);
    for (int k = 1; k <= allocations + 1; k++) {
        Status s = FaultedSave([&](pcxtest::TestMemory& m) { m.FailNthBufferAllocation(k, kBufferFault); });
        if (k > allocations) {
            EXPECT_TRUE(s.ok()) << s.message;
        } else {
            EXPECT_EQ(s.code, kBufferFault) << "allocation " << k;
        }
    }
}

TEST_P(RobustSaveFaults, EveryHandleAllocation) {
    for (int k = 1; k <= 2; k++) {
        Status s = FaultedSave([&](pcxtest::TestMemory& m) { m.FailNthNewHandle(k); });
        if (k == 1) {
            EXPECT_EQ(s.code, memFullErr);
        } else {
            EXPECT_TRUE(s.ok()) << s.message;
        }
    }
    int calls = CallsOfSave([](pcxtest::TestMemory&) { return tb::CallCount(tb::Routine::NewHandleClear); });
    ASSERT_GT(calls, 0);
    std::printf("[ sweep    ] save %s: newHandle, k = 1..2; NewHandleClear, k = 1..%d\n", GetParam().name, calls + 1);
    for (int k = 1; k <= calls + 1; k++) {
        Status s = FaultedSave([&](pcxtest::TestMemory&) { tb::FailNthCall(tb::Routine::NewHandleClear, k, memFullErr); });
        if (k > calls) {
            EXPECT_TRUE(s.ok()) << s.message;
        } else {
            EXPECT_EQ(s.code, memFullErr) << "NewHandleClear " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RobustSaveFaults, ::testing::ValuesIn(SaveCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Cancelling at every row: the host's testAbort answers "stop" at its k-th
// call, for every k, while reading, estimating and writing files of each
// kind across several chunks. The host must hear userCanceledErr, progress
// must have counted exactly the rows finished before the stop, and no
// buffer may be held after the finish selector.
#include "robust_support.h"

namespace {

using namespace pcxtest;

// Hooks that stop at the k-th question and record the progress reports.
struct StopAt {
    explicit StopAt(int stopAt) : k(stopAt) {}
    int k;
    int asked = 0;
    std::vector<int> done;
    std::vector<int> totals;

    hostkit::HostHooks Hooks() {
        hostkit::HostHooks hooks;
        hooks.shouldStop = [this] { return ++asked == k; };
        hooks.progress = [this](int d, int total) {
            done.push_back(d);
            totals.push_back(total);
        };
        return hooks;
    }
};

std::vector<int> OneTo(int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; i++) v.push_back(i);
    return v;
}

std::vector<ImageCase> Cases() {
    return {
        {"bitmap", ImageMode::Bitmap, 30, 25, 0},
        {"gray_two_chunks", ImageMode::Gray, 700, 100, 0},
        {"indexed16", ImageMode::Indexed, 50, 40, 16},
        {"indexed256", ImageMode::Indexed, 40, 30, 200},
        {"rgb_two_chunks", ImageMode::RGB, 250, 90, 0},
    };
}

class RobustCancel : public RobustTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(RobustCancel, ReadingAtEveryRow) {
    const ImageCase& c = GetParam();
    Bytes file = SavedFile(c);
    for (int k = 1; k <= c.height + 1; k++) {
        hostkit::Session session(main_entry);
        pcxtest::TestMemory memory(session);
        StopAt stop(k);
        session.SetHooks(stop.Hooks());
        CollectingSink sink;
        Status s = Open(session, file, sink);
        if (k > c.height) {
            EXPECT_TRUE(s.ok()) << s.message;
            EXPECT_EQ(stop.done, OneTo(c.height));
        } else {
            EXPECT_EQ(s.outcome, hostkit::Outcome::Cancelled) << "row " << k;
            EXPECT_EQ(s.code, userCanceledErr) << "row " << k;
            EXPECT_EQ(stop.done, OneTo(k - 1)) << "row " << k;
        }
        EXPECT_EQ(stop.totals, std::vector<int>(stop.done.size(), c.height));
        EXPECT_EQ(memory.LiveBufferCount(), 0) << "row " << k;
    }
}

// testAbort is asked once per row in the estimate, then once per row in the
// write: k up to the height stops the estimate, above it the write.
TEST_P(RobustCancel, EstimatingAndWritingAtEveryRow) {
    const ImageCase& c = GetParam();
    for (int k = 1; k <= 2 * c.height + 1; k++) {
        hostkit::Session session(main_entry);
        pcxtest::TestMemory memory(session);
        StopAt stop(k);
        session.SetHooks(stop.Hooks());
        pcxtest::MemoryImage image = Pattern(c);
        int16_t ref = tb::CreateMemoryFile();
        Status s = hostkit::SavePcx(session, image, ref);
        tb::CloseFile(ref);

        std::vector<int> expected;
        if (k <= c.height) {
            expected = OneTo(k - 1);
        } else {
            expected = OneTo(c.height);
            std::vector<int> written = OneTo(std::min(k - 1 - c.height, c.height));
            expected.insert(expected.end(), written.begin(), written.end());
        }
        if (k > 2 * c.height) {
            EXPECT_TRUE(s.ok()) << s.message;
        } else {
            EXPECT_EQ(s.outcome, hostkit::Outcome::Cancelled) << "question " << k;
            EXPECT_EQ(s.code, userCanceledErr) << "question " << k;
        }
        EXPECT_EQ(stop.done, expected) << "question " << k;
        EXPECT_EQ(stop.totals, std::vector<int>(stop.done.size(), c.height));
        EXPECT_EQ(memory.LiveBufferCount(), 0) << "question " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RobustCancel, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

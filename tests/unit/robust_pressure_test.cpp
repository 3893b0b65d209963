// Saving onto a disk that fills up: for every size limit from nothing to
// one byte short of the file, the save of each kind must fail with the
// disk-full code and words that say so, hold no buffer afterwards, leave
// the image it saved as it was, and leave the session able to save the
// same image in full once there is room.
#include "robust_support.h"

namespace {

using namespace pcxtest;

class RobustDiskFull : public RobustTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(RobustDiskFull, EveryLimitShortOfTheFile) {
    const ImageCase& c = GetParam();
    Bytes full = SavedFile(c);
    ASSERT_FALSE(full.empty());
    pcxtest::MemoryImage image = Pattern(c);
    pcxtest::MemoryImage original = Pattern(c);
    size_t rowBytes = hostkit::RowBytes(image.Info());
    hostkit::Session session(main_entry);
    pcxtest::TestMemory memory(session);
    for (size_t limit = 0; limit < full.size(); limit++) {
        int16_t ref = tb::CreateMemoryFile();
        tb::SetFileSizeLimit(ref, (int64_t)limit);
        Status s = hostkit::SavePcx(session, image, ref);
        EXPECT_EQ(s.code, dskFulErr) << "limit " << limit;
        EXPECT_NE(s.message.find("disk is full"), std::string::npos) << s.message;
        EXPECT_EQ(memory.LiveBufferCount(), 0) << "limit " << limit;
        EXPECT_LE(tb::MemoryFileContents(ref).size(), limit);
        tb::CloseFile(ref);
    }
    for (int y = 0; y < c.height; y++) {
        ASSERT_TRUE(std::equal(image.Row(y), image.Row(y) + rowBytes, original.Row(y)))
            << "row " << y << " of the image was changed by a failed save";
    }
    int16_t ref = tb::CreateMemoryFile();
    tb::SetFileSizeLimit(ref, (int64_t)full.size());
    Status s = hostkit::SavePcx(session, image, ref);
    EXPECT_TRUE(s.ok()) << s.message;
    EXPECT_EQ(tb::MemoryFileContents(ref), full);
    tb::CloseFile(ref);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RobustDiskFull,
                         ::testing::Values(ImageCase{"bitmap", ImageMode::Bitmap, 37, 20, 0},
                                           ImageCase{"gray", ImageMode::Gray, 60, 30, 0},
                                           ImageCase{"indexed16", ImageMode::Indexed, 45, 30, 16},
                                           ImageCase{"indexed256", ImageMode::Indexed, 30, 20, 200},
                                           ImageCase{"rgb", ImageMode::RGB, 40, 30, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The widest images: a save must not write a file the module refuses to
// open. The reader takes scanlines of at most 65532 bytes and a positive
// signed 16-bit bytesPerLine: an RGB scanline is three planes of W bytes,
// so RGB images up to 21844 pixels wide save and open again; 8-bit rows are
// W bytes, so 32767 pixels (W = 32768) is one too many. Wider images are
// refused before anything is written.
#include "robust_support.h"

namespace {

using namespace pcxtest;

class RobustLimits : public RobustTest {};

struct WidthCase {
    ImageMode mode;
    int width;
    int colors;  // indexed: 16 or fewer give a four-plane file
    bool saves;
};

TEST_F(RobustLimits, WidestScanlinesSaveOnlyWhenTheyOpenAgain) {
    const WidthCase cases[] = {
        {ImageMode::RGB, 21844, 0, true},       {ImageMode::RGB, 21845, 0, false},
        {ImageMode::RGB, 32767, 0, false},      {ImageMode::Gray, 32766, 0, true},
        {ImageMode::Gray, 32767, 0, false},     {ImageMode::Indexed, 32766, 200, true},
        {ImageMode::Indexed, 32767, 200, false}, {ImageMode::Indexed, 32767, 16, true},
        {ImageMode::Bitmap, 32767, 0, true},
    };
    for (const WidthCase& c : cases) {
        ImageCase image{"wide", c.mode, c.width, 2, c.colors};
        pcxtest::MemoryImage source = Pattern(image);
        hostkit::Session session(main_entry);
        pcxtest::TestMemory memory(session);
        int16_t ref = tb::CreateMemoryFile();
        Status saved = hostkit::SavePcx(session, source, ref);
        Bytes file = tb::MemoryFileContents(ref);
        tb::CloseFile(ref);
        std::string what = "mode " + std::to_string((int)c.mode) + " width " + std::to_string(c.width);
        if (!c.saves) {
            EXPECT_EQ(saved.code, kErrTooLarge) << what << ": " << saved.message;
            EXPECT_TRUE(file.empty()) << what << ": nothing written";
            EXPECT_EQ(memory.LiveBufferCount(), 0);
            continue;
        }
        ASSERT_TRUE(saved.ok()) << what << ": " << saved.message;
        hostkit::Session reader(main_entry);
        CollectingSink sink;
        Status opened = Open(reader, file, sink);
        ASSERT_TRUE(opened.ok()) << what << ": " << opened.message;
        EXPECT_EQ(sink.info_.width, c.width);
        if (c.mode != ImageMode::Indexed) {
            size_t row = hostkit::RowBytes(source.Info());
            EXPECT_TRUE(std::equal(sink.pixels_.begin(), sink.pixels_.begin() + (long)row, source.Row(0))) << what;
        }
    }
}

}  // namespace

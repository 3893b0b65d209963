// Palette images keep the file's indices: saving writes each image index as
// the same file index (moving only indices of 16 and above, when the image
// uses at most 16 and becomes a 16-colour file), and reading a file back
// gives the same indices, so that files this host wrote come back byte for
// byte.
#include "imageio.h"
#include "palette_order.h"
#include "pcx.h"
#include "sequences.h"
#include "session.h"
#include "toolbox_control.h"
#include "write_test_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using hostkit::Color;
using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 23;
constexpr int kHeight = 4;

Color Distinct(int i) { return Color{(uint8_t)(i * 7 + 1), (uint8_t)(255 - i), (uint8_t)(i * 13 + 5)}; }

struct IndexCase {
    const char* name;
    int paletteSize;
    std::vector<int> indices;  // the pixels cycle through these
    std::function<Color(int)> palette;
    int planes;                         // of the file written: 4 (16 colours) or 1 (256)
    std::map<int, int> moved;           // image index -> file index, where not kept
    int repeat = 1;                     // each index this many pixels in a row
    int height = kHeight;
};

Bytes Save(hostkit::ImageSource& image) {
    hostkit::Session session(main_entry);
    int16_t ref = tb::CreateMemoryFile();
    Status s = hostkit::SavePcx(session, image, ref);
    EXPECT_TRUE(s.ok()) << s.message;
    Bytes file = tb::MemoryFileContents(ref);
    tb::CloseFile(ref);
    return file;
}

Status Read(const Bytes& file, imageio::MemoryImage* image) {
    hostkit::Session session(main_entry);
    int16_t ref = tb::OpenMemoryFile(file.data(), file.size());
    Status s = hostkit::ReadPcx(session, ref, *image);
    tb::CloseFile(ref);
    return s;
}

pcxtest::MemoryImage MakeImage(const IndexCase& c) {
    ImageInfo info = pcxtest::Info(ImageMode::Indexed, kWidth, c.height);
    info.paletteSize = c.paletteSize;
    for (int i = 0; i < c.paletteSize; i++) info.palette[i] = c.palette(i);
    pcxtest::MemoryImage image(info);
    size_t k = 0;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < kWidth; x++, k++) image.Row(y)[x] = (uint8_t)c.indices[k / c.repeat % c.indices.size()];
    return image;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; i++) v.push_back(i);
    return v;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Entries 0 to 239 one colour and the rest distinct: reversed into the
// module's slots, such a table looks like 16 colours.
Color UniformHead(int i) { return i < 240 ? Color{9, 9, 9} : Distinct(i); }

const IndexCase kCases[] = {
    {"sixteen entries", 16, Range(0, 16), Distinct, 4, {}},
    {"five entries", 5, Range(0, 5), Distinct, 4, {}},
    {"256 entries, 16 low indices used", 256, Range(0, 16), Distinct, 4, {}},
    {"256 entries, a few high indices used", 256, {0, 1, 2, 200, 201, 14}, Distinct, 4, {{200, 3}, {201, 4}}},
    {"256 entries, 17 used", 256, Range(0, 17), Distinct, 1, {}},
    {"256 entries, all used", 256, Range(0, 256), Distinct, 1, {}},
    {"100 entries, high ones used", 100, Range(60, 100), Distinct, 1, {}},
    {"uniform head, some unused", 256, Join(Range(0, 17), Range(240, 246)), UniformHead, 1, {}},
    // Flat artwork: every index only in stretches of 64 that start on a
    // multiple of 32, so that no 32-pixel step of the scan holds two.
    {"256 entries, 17 used in long stretches", 256, Range(100, 117), Distinct, 1, {}, 64, 48},
};

TEST(PaletteOrder, SavedFilesHoldTheImagesIndices) {
    for (const IndexCase& c : kCases) {
        SCOPED_TRACE(c.name);
        pcxtest::MemoryImage image = MakeImage(c);
        Bytes file = Save(image);
        ASSERT_GT(file.size(), 128u);
        EXPECT_EQ(file[3], c.planes == 4 ? 1 : 8);
        EXPECT_EQ(file[65], c.planes);

        imageio::MemoryImage back;
        Status s = Read(file, &back);
        ASSERT_TRUE(s.ok()) << s.message;
        ASSERT_EQ(back.Info().mode, ImageMode::Indexed);
        const ImageInfo& original = image.Info();
        for (int y = 0; y < c.height; y++) {
            for (int x = 0; x < kWidth; x++) {
                int index = image.Row(y)[x];
                auto m = c.moved.find(index);
                int want = m == c.moved.end() ? index : m->second;
                int got = back.pixels()[(size_t)y * kWidth + x];
                ASSERT_EQ(got, want) << "pixel " << x << "," << y;
                ASSERT_EQ(back.Info().palette[got], original.palette[index]) << "pixel " << x << "," << y;
            }
        }
        // The file's own palette, by index: the header's 16 entries, or the
        // 256 of the record at the end.
        if (c.planes == 4) {
            for (int f = 0; f < 16 && f < c.paletteSize; f++) {
                bool taken = false;
                for (const auto& [from, to] : c.moved) taken = taken || to == f;
                if (taken) continue;
                Color entry{file[16 + 3 * f], file[17 + 3 * f], file[18 + 3 * f]};
                EXPECT_EQ(entry, original.palette[f]) << "header entry " << f;
            }
        } else {
            std::set<int> used(c.indices.begin(), c.indices.end());
            const uint8_t* record = file.data() + file.size() - 768;
            for (int f = 0; f < c.paletteSize; f++) {
                Color entry{record[3 * f], record[3 * f + 1], record[3 * f + 2]};
                if (used.count(f)) {
                    EXPECT_EQ(entry, original.palette[f]) << "palette entry " << f;
                }
            }
        }
    }
}

// When every entry the module would take for a 16-colour table is in use,
// the pixels of one colour share one index and the file keeps 256 colours.
TEST(PaletteOrder, AUniformHeadInFullUseKeepsEveryColor) {
    IndexCase c{"uniform head, all used", 256, Range(0, 256), UniformHead, 1, {}};
    pcxtest::MemoryImage image = MakeImage(c);
    Bytes file = Save(image);
    EXPECT_EQ(file[3], 8);
    imageio::MemoryImage back;
    ASSERT_TRUE(Read(file, &back).ok());
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            int index = image.Row(y)[x];
            int got = back.pixels()[(size_t)y * kWidth + x];
            EXPECT_EQ(back.Info().palette[got], image.Info().palette[index]) << x << "," << y;
            if (index >= 240) {
                EXPECT_EQ(got, index);
            }
        }
    }
}

// A file this host wrote, opened and saved again, is the same file.
TEST(PaletteOrder, FilesWeWriteComeBackByteForByte) {
    for (const IndexCase& c : kCases) {
        SCOPED_TRACE(c.name);
        pcxtest::MemoryImage image = MakeImage(c);
        Bytes first = Save(image);
        imageio::MemoryImage opened;
        ASSERT_TRUE(Read(first, &opened).ok());
        EXPECT_EQ(Save(opened), first);
    }
}

// The image's information saying that every palette entry is in use (as
// exact colour indexing knows) gives the plan that reading the rows finds,
// without reading a row.
class RowsNotToBeRead : public hostkit::ImageSource {
public:
    explicit RowsNotToBeRead(ImageInfo info) : info_(std::move(info)) { info_.everyIndexUsed = true; }
    const ImageInfo& Info() const override { return info_; }
    Status ReadRows(uint8_t*, size_t, int) override {
        ++reads;
        return Status::Fail("rows read");
    }
    Status Rewind() override { return Status::Ok(); }
    int reads = 0;

private:
    ImageInfo info_;
};

TEST(PaletteOrder, EveryIndexUsedGivesTheSamePlanUnread) {
    const IndexCase cases[] = {
        {"256 entries, all used", 256, Range(0, 256), Distinct, 1, {}, 1, 12},
        {"uniform head, all used", 256, Range(0, 256), UniformHead, 1, {}, 1, 12},
        {"40 entries, all used", 40, Range(0, 40), Distinct, 1, {}, 1, 2},
    };  // enough rows for every index to appear
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        pcxtest::MemoryImage image = MakeImage(c);
        hostkit::IndexedSavePlan read, told;
        ASSERT_TRUE(hostkit::PlanIndexedSave(image, &read).ok());
        RowsNotToBeRead unread(image.Info());
        Status s = hostkit::PlanIndexedSave(unread, &told);
        ASSERT_TRUE(s.ok()) << s.message;
        EXPECT_EQ(unread.reads, 0);
        EXPECT_EQ(told.valueCount, read.valueCount);
        EXPECT_EQ(told.slots, read.slots);
        EXPECT_EQ(told.toModule, read.toModule);
        EXPECT_EQ(told.complementOnly, read.complementOnly);
    }
}

}  // namespace

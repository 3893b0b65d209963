// Hostile files: headers that claim the largest sizes with little or no
// data, every class of bytesPerLine, every plane count, bit depth and
// version a byte can hold, truncation at every offset of a small valid file
// of each kind, and files of the lengths where the header and the trailing
// palette record meet. Each must open (with filler and the short-file alert
// where data are missing) or fail with one of the module's refusals and a
// message; none may crash, hang, hold a buffer after the read or ask for a
// buffer beyond the chunk rules.
#include "robust_support.h"

#include <set>
#include <utility>

namespace {

using namespace pcxtest;
using pcxtest::PcxFields;

// A header and dataBytes of raw data (whatever they decode to), then
// optionally a trailing palette record.
Bytes Hostile(const PcxFields& f, size_t dataBytes, bool trailing) {
    Bytes file = pcxtest::PcxHeader(f);
    uint32_t noise = 777;
    for (size_t i = 0; i < dataBytes; i++) {
        noise = noise * 1103515245u + 12345u;
        file.push_back((uint8_t)(noise >> 16));
    }
    if (trailing) {
        Bytes palette = pcxtest::TrailingPalette(pcxtest::TestPalette256());
        file.insert(file.end(), palette.begin(), palette.end());
    }
    return file;
}

class RobustHostile : public RobustTest {};

struct Kind {
    int bits, planes;
};
const Kind kReadable[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {4, 1}, {8, 1}, {8, 3}, {8, 4}};

// Bytes a plane line of the kind needs for the width, kept to what the
// signed 16-bit field holds.
int NaturalBytesPerLine(const Kind& k, int width) {
    int bytes = (width * k.bits + 7) / 8;
    bytes += bytes & 1;
    return bytes > 0x7FFF ? 0x7FFF : bytes;
}

PcxFields Fields(const Kind& k, int width, int height, int bytesPerLine) {
    // Version 4: header palette, no trailing record needed.
    PcxFields f = pcxtest::KindFields(4, k.bits, k.planes, width, height, bytesPerLine);
    f.colorMap = pcxtest::TestColorMap();
    return f;
}

// ---------------------------------------------------------------- sizes

TEST_F(RobustHostile, LargestClaimsWithLittleOrNoData) {
    struct Window {
        uint16_t xMin, xMax, yMin, yMax;
    };
    const Window windows[] = {
        {0, 0xFFFE, 0, 0},       // 65535 wide: negative as 16 bits
        {0, 0x7FFE, 0, 0},       // 32767 wide
        {0, 0, 0, 0x7FFE},       // 32767 high
        {0, 0x7FFE, 0, 0x7FFE},  // both
        {0, 0x7FFF, 0, 0},       // 32768 wide: negative
        {0, 0xFFFF, 0, 0xFFFF},  // 0 x 0
        {0x8000, 0x7FFF, 0, 0},  // xMax below xMin
        {1, 0x7FFF, 1, 0x7FFF},  // 32767 each, window not at 0
    };
    for (const Kind& k : kReadable) {
        for (const Window& w : windows) {
            for (size_t dataBytes : {0u, 10u}) {
                int width = (int16_t)(uint16_t)(w.xMax - w.xMin + 1);
                int height = (int16_t)(uint16_t)(w.yMax - w.yMin + 1);
                PcxFields f = Fields(k, 1, 1, NaturalBytesPerLine(k, width > 0 ? width : 1));
                Bytes file = Hostile(f, dataBytes, false);
                pcxtest::PutWord(file, 4, w.xMin);
                pcxtest::PutWord(file, 6, w.yMin);
                pcxtest::PutWord(file, 8, w.xMax);
                pcxtest::PutWord(file, 10, w.yMax);
                std::string what = "bits " + std::to_string(k.bits) + " planes " + std::to_string(k.planes) +
                                   " size " + std::to_string(width) + "x" + std::to_string(height) + " data " +
                                   std::to_string(dataBytes);
                if (file.size() <= 128) file.push_back(0);  // at least one byte past the header
                Opened o = OpenChecked(file, what);
                if (width <= 0 || height <= 0) {
                    EXPECT_EQ(o.status.code, kErrCannotRead) << what;
                } else if ((int64_t)k.planes * f.bytesPerLine > kMaxIOBuffer) {
                    EXPECT_EQ(o.status.code, kErrCannotRead) << what;
                } else {
                    EXPECT_TRUE(Delivered(o)) << what << ": " << o.status.message;
                    EXPECT_TRUE(o.shortFile) << what;
                    EXPECT_EQ(o.info.width, width) << what;
                }
            }
        }
    }
}

// The chunk rules hold for the largest image a header can claim: a chunk of
// at most 64 KiB (or one row), an I/O buffer of at most 65532 bytes.
TEST_F(RobustHostile, LargestImageGetsBoundedBuffers) {
    PcxFields f = Fields({8, 1}, 32767, 32767, 32767);
    Bytes file = Hostile(f, 100000, false);
    hostkit::Session session(main_entry);
    pcxtest::TestMemory memory(session);
    pcxtest::BufferWatch watch(session);
    CollectingSink sink(kRowsLooked);
    Open(session, file, sink);
    ASSERT_GE(watch.sizes().size(), 2u);
    EXPECT_LE(watch.sizes()[0], kMaxChunkBytes) << "row buffer";
    EXPECT_EQ(watch.sizes()[1], kMaxIOBuffer) << "I/O buffer";
    EXPECT_EQ(sink.rows_, kRowsLooked);
    EXPECT_EQ(memory.LiveBufferCount(), 0);
}

// ---------------------------------------------------------------- bytesPerLine

TEST_F(RobustHostile, EveryBytesPerLineClass) {
    const int width = 5, height = 3;  // W = 6
    const int classes[] = {0, 1, 3, 6, 7, 100, 0x7FFF, 0x8000, 0x8001, 0xFFFF};
    for (const Kind& k : kReadable) {
        for (int bpl : classes) {
            int32_t perPlane = (int16_t)(uint16_t)bpl;  // the field is signed
            int64_t line = (int64_t)k.planes * perPlane;
            size_t dataBytes = line > 0 ? (size_t)std::min<int64_t>(line * height, 4000) : 10;
            Bytes file = Hostile(Fields(k, width, height, bpl), dataBytes, false);
            std::string what = "bits " + std::to_string(k.bits) + " planes " + std::to_string(k.planes) +
                               " bytesPerLine " + std::to_string(bpl);
            Opened o = OpenChecked(file, what);
            if (perPlane < 0 || line > kMaxIOBuffer) {
                EXPECT_EQ(o.status.code, kErrCannotRead) << what;
            } else {
                EXPECT_TRUE(o.status.ok()) << what << ": " << o.status.message;
                EXPECT_EQ(o.rows, height) << what;
            }
        }
    }
}

// ---------------------------------------------------------------- header bytes

bool Readable(int bits, int planes) {
    for (const Kind& k : kReadable) {
        if (k.bits == bits && k.planes == planes) return true;
    }
    return false;
}

// A tiny image of the kind, version 5 with a trailing palette record, so
// that every kind finds the colours it looks for.
Bytes Tiny(int bits, int planes, int version = 5, bool trailing = true) {
    PcxFields f = Fields({bits, planes}, 3, 2, 2);
    f.version = (uint8_t)version;
    return Hostile(f, (size_t)(2 * 2 * (planes > 0 ? planes : 1)), trailing);
}

TEST_F(RobustHostile, EveryPlaneCount) {
    for (int bits : {1, 2, 4, 8}) {
        for (int planes = 0; planes <= 255; planes++) {
            std::string what = "bits " + std::to_string(bits) + " planes " + std::to_string(planes);
            Opened o = OpenChecked(Tiny(bits, planes), what);
            EXPECT_EQ(o.status.ok(), Readable(bits, planes)) << what << ": " << o.status.message;
        }
    }
}

TEST_F(RobustHostile, EveryBitDepth) {
    for (int planes : {1, 3, 4}) {
        for (int bits = 0; bits <= 255; bits++) {
            std::string what = "bits " + std::to_string(bits) + " planes " + std::to_string(planes);
            Opened o = OpenChecked(Tiny(bits, planes), what);
            EXPECT_EQ(o.status.ok(), Readable(bits, planes)) << what << ": " << o.status.message;
        }
    }
}

TEST_F(RobustHostile, EveryVersion) {
    for (int version = 0; version <= 255; version++) {
        std::string what = "version " + std::to_string(version);
        // Kinds that never need the trailing record, and those that fall
        // back to the header's colours without it.
        for (Kind k : {Kind{1, 1}, Kind{1, 4}, Kind{8, 3}, Kind{2, 1}}) {
            EXPECT_TRUE(OpenChecked(Tiny(k.bits, k.planes, version, false), what).status.ok()) << what;
        }
        EXPECT_TRUE(OpenChecked(Tiny(8, 1, version, true), what).status.ok()) << what;
        // Without the record, 256-colour files of version 5 and above
        // (signed) are refused; the others take the header's colours.
        bool needsRecord = (int8_t)version >= 5;
        Opened o = OpenChecked(Tiny(8, 1, version, false), what);
        EXPECT_EQ(o.status.ok(), !needsRecord) << what;
        if (needsRecord) {
            EXPECT_EQ(o.status.code, kErrCannotRead) << what;
        }
    }
}

// ---------------------------------------------------------------- truncation

struct TruncCase {
    const char* name;
    Bytes file;
    bool trailing;  // the kind needs its trailing record
};

std::vector<TruncCase> TruncCases() {
    return {
        {"bitmap", SavedFile({"bitmap", ImageMode::Bitmap, 13, 4, 0}), false},
        {"gray", SavedFile({"gray", ImageMode::Gray, 9, 5, 0}), true},
        {"indexed16", SavedFile({"indexed16", ImageMode::Indexed, 9, 5, 16}), false},
        {"indexed256", SavedFile({"indexed256", ImageMode::Indexed, 40, 3, 100}), true},
        {"rgb", SavedFile({"rgb", ImageMode::RGB, 5, 3, 0}), false},
        {"2bit", HandMade(4, 2, 1, 7, 3, 2, false), false},
        {"4bit", HandMade(4, 4, 1, 5, 3, 4, false), false},
        {"1bit_2plane", HandMade(4, 1, 2, 9, 3, 2, false), false},
        {"1bit_3plane", HandMade(4, 1, 3, 9, 3, 2, false), false},
    };
}

TEST_F(RobustHostile, TruncatedAtEveryOffset) {
    for (const TruncCase& c : TruncCases()) {
        for (size_t n = 0; n < c.file.size(); n++) {
            Bytes cut(c.file.begin(), c.file.begin() + (long)n);
            std::string what = std::string(c.name) + " cut to " + std::to_string(n);
            Opened o = OpenChecked(cut, what);
            if (n <= 128) {
                EXPECT_EQ(o.status.code, kErrCannotRead) << what;
            } else if (c.trailing) {
                // Only a byte 12 where the record would start lets it open.
                bool marker = n >= 897 && cut[n - 769] == 12;
                EXPECT_EQ(o.status.ok(), marker) << what;
            } else {
                EXPECT_TRUE(o.status.ok()) << what << ": " << o.status.message;
                EXPECT_TRUE(o.shortFile) << what;
            }
        }
    }
}

// ---------------------------------------------------------------- lengths

// Lengths around the header and the trailing record: a 1-bit file needs
// only one data byte; a 256-colour file needs its record after the header,
// so below 897 bytes it is refused, and at 897 it has no data at all and
// opens as filler.
TEST_F(RobustHostile, FilesOfTheLengthsWhereHeaderAndRecordMeet) {
    for (size_t length : {128u, 129u, 768u, 769u, 770u, 897u}) {
        for (int bits : {1, 8}) {
            PcxFields f = Fields({bits, 1}, 8, 4, 8);
            f.version = 5;
            Bytes file = pcxtest::PcxHeader(f);
            file.resize(length, 12);  // every byte could be the record's marker
            std::string what = "bits " + std::to_string(bits) + " length " + std::to_string(length);
            Opened o = OpenChecked(file, what);
            bool opens = length > 128 && (bits == 1 || length >= 897);
            EXPECT_EQ(o.status.ok(), opens) << what << ": " << o.status.message;
            if (opens) {
                // Bytes 12 are literals: one data byte per pixel byte, and
                // the image needs 4 rows of 8.
                size_t data = length - 128 - (bits == 8 ? 769 : 0);
                EXPECT_EQ(o.shortFile, data < 32) << what;
            } else {
                EXPECT_EQ(o.status.code, kErrCannotRead) << what;
            }
        }
    }
}

}  // namespace

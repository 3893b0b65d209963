// The PCX inspector behind pcx info: kinds, palette sources,
// sections and refusals, from headers built field by field.
#include "pcx_builder.h"
#include "pcx_inspect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hostkit::ImageMode;

// Each row gives the header fields and file length to build, then what the inspector must report.
// In a refused row mode and palette are filler and are not compared, while dataEnd and
// paletteOffset still are.
struct HeaderCase {
    const char* name;
    int version, bits, planes, paletteInfo;
    int64_t length;
    int marker;  // byte at length - 769, -1 when none
    bool refused;
    ImageMode mode;
    int palette;
    int64_t dataEnd, paletteOffset;
};

// A header of ten rows with the given fields (no resolution).
std::vector<uint8_t> Header(int version, int bits, int planes, int paletteInfo, int width, int bytesPerLine) {
    pcxtest::PcxFields f = pcxtest::KindFields(version, bits, planes, width, 10, bytesPerLine);
    f.paletteInfo = (uint16_t)paletteInfo;
    f.hDpi = f.vDpi = 0;
    return pcxtest::PcxHeader(f);
}

TEST(PcxInspect, KindsPaletteSourcesAndSections) {
    // A trailing palette takes 769 bytes, a marker of 12 and 256 colours of 3 bytes, so in 2000
    // bytes it starts at 1231 and the image data end there. The 24-bit row has the same 12 in the
    // same place but keeps dataEnd at 2000, as it uses no palette. Version 0x90 is -112 as a
    // signed byte, so its row takes the header's palette despite the marker.
    const HeaderCase cases[] = {
        {"mono", 5, 1, 1, 1, 500, -1, false, ImageMode::Bitmap, kPaletteNone, 500, -1},
        {"4 planes v5", 5, 1, 4, 1, 500, -1, false, ImageMode::Indexed, kPaletteHeader, 500, -1},
        {"2 planes v3", 3, 1, 2, 1, 500, -1, false, ImageMode::Indexed, kPaletteDefault, 500, -1},
        {"2 bit v5 with trailing", 5, 2, 1, 1, 2000, 12, false, ImageMode::Indexed, kPaletteTrailing, 1231, 1231},
        {"2 bit v5 falls back", 5, 2, 1, 1, 2000, 7, false, ImageMode::Indexed, kPaletteHeader, 2000, -1},
        {"256 colours", 5, 8, 1, 1, 2000, 12, false, ImageMode::Indexed, kPaletteTrailing, 1231, 1231},
        {"paletteInfo 2, colour record", 5, 8, 1, 2, 2000, 12, false, ImageMode::Indexed, kPaletteTrailing, 1231, 1231},
        {"8 bit v4 header", 4, 8, 1, 1, 500, -1, false, ImageMode::Indexed, kPaletteHeader, 500, -1},
        {"8 bit v5 no trailing", 5, 8, 1, 1, 2000, 0, true, ImageMode::Bitmap, kPaletteNone, 2000, -1},
        {"24-bit", 5, 8, 3, 1, 2000, 12, false, ImageMode::RGB, kPaletteNone, 2000, -1},
        {"1 bit 5 planes", 5, 1, 5, 1, 500, -1, true, ImageMode::Bitmap, kPaletteNone, 500, -1},
        {"3 bits", 5, 3, 1, 1, 500, -1, true, ImageMode::Bitmap, kPaletteNone, 500, -1},
        {"negative version counts as old", 0x90, 8, 1, 1, 2000, 12, false, ImageMode::Indexed, kPaletteHeader, 2000, -1},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = Header(c.version, c.bits, c.planes, c.paletteInfo, 16, 16);
        file.resize((size_t)c.length, 0);
        // Rows of length 500 must give -1, since 500 - 769 would wrap around as an index.
        if (c.marker >= 0) file[(size_t)c.length - 769] = (uint8_t)c.marker;
        cli::PcxInspection info;
        std::string error;
        // A refused image still makes the call succeed, with the reason in info.refusal; the next
        // test gets false for a buffer shorter than the header.
        ASSERT_TRUE(cli::InspectPcxMemory(file.data(), file.size(), &info, &error));
        EXPECT_EQ(!info.refusal.empty(), c.refused) << info.refusal;
        EXPECT_EQ(info.width, 16);
        EXPECT_EQ(info.height, 10);
        EXPECT_EQ(info.dataOffset, 128);
        EXPECT_EQ(info.dataEnd, c.dataEnd);
        EXPECT_EQ(info.paletteOffset, c.paletteOffset);
        if (!c.refused) {
            EXPECT_EQ(info.mode, c.mode);
            EXPECT_EQ(info.palette, c.palette);
        }
    }
}

// Each refusal in the table's words, with the header's figures behind them.
TEST(PcxInspect, RefusalsAndOdditiesInWords) {
    cli::PcxInspection info;
    std::string error;
    std::vector<uint8_t> h = Header(5, 8, 3, 1, 16, 16);
    EXPECT_FALSE(cli::InspectPcxMemory(h.data(), 100, &info, &error));
    EXPECT_EQ(error, "too short for a PCX file: 100 bytes, the header alone needs 128");

    struct Case {
        const char* name;
        size_t at;  // a header byte to change, and its value
        uint8_t value;
        size_t length;
        std::string refusal;
    };
    // The figures follow from the changed byte. xMin 20 against xMax 15 gives 15 - 20 + 1 = -4
    // columns. Byte 67 is the high half of bytesPerLine, so 16 becomes 0x7010 = 28688, times 3
    // planes 86064. With one plane, ten rows of 16 zero bytes follow the 128-byte header, hence
    // byte 288.
    const Case cases[] = {
        {"not PCX", 0, 0x89, 1000, "not a PCX file (its first byte is 137, not 10)"},
        {"header alone", 0, 10, 128, "the file holds a header and no image data"},
        {"xMin beyond xMax", 4, 20, 1000, "the image window is empty (-4 by 10 pixels)"},
        {"5 planes", 65, 5, 1000, "this kind of PCX image is not supported (8 bits in 5 planes)"},
        {"3 bits", 3, 3, 1000, "this kind of PCX image is not supported (3 bits in 3 planes)"},
        {"long scanline", 67, 0x70, 1000, "its scanlines are longer than this reads (86064 bytes, at most 65532)"},
        {"no record", 65, 1, 1000,
         "the palette at the end of the file is missing or damaged (the image data end at byte 288; no palette "
         "record follows)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each time from a sound 24-bit header leaves the changed byte as the one reason
        // to refuse.
        std::vector<uint8_t> file = Header(5, 8, 3, 1, 16, 16);
        file[c.at] = c.value;
        file.resize(c.length, 0);
        // info is reused from case to case, so each call must replace the refusal left before it;
        // the accepted image below checks that it also becomes empty.
        ASSERT_TRUE(cli::InspectPcxMemory(file.data(), file.size(), &info, &error));
        EXPECT_EQ(info.refusal, c.refusal);
    }

    // Odd and too short bytesPerLine, a window away from the origin.
    h = Header(5, 8, 3, 1, 16, 7);
    // xMin and xMax both move by one, so the width stays 16 and the second warning still speaks of
    // 16 pixels.
    h[4] = 1;
    h[8] = 16;
    h.resize(1000, 0);
    ASSERT_TRUE(cli::InspectPcxMemory(h.data(), h.size(), &info, &error));
    EXPECT_TRUE(info.refusal.empty());
    ASSERT_EQ(info.warnings.size(), 3u);
    EXPECT_EQ(info.warnings[0], "bytesPerLine is 7, an odd number");
    EXPECT_EQ(info.warnings[1], "bytesPerLine 7 is too short for 16 pixels");
    EXPECT_EQ(info.warnings[2], "the image window starts at (1, 0), not (0, 0)");
}

}  // namespace

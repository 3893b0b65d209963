// The host-side PCX inspector behind pcx info: kinds, palette sources,
// sections and refusals, from headers spelled out byte by byte.
#include "pcx_inspect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hostkit::ImageMode;
using hostkit::PaletteSource;

struct HeaderCase {
    const char* name;
    int version, bits, planes, paletteInfo;
    int64_t length;
    int marker;  // byte at length - 769, -1 when none
    bool refused;
    ImageMode mode;
    PaletteSource palette;
    int64_t dataEnd, paletteOffset;
};

std::vector<uint8_t> Header(int version, int bits, int planes, int paletteInfo, int width, int bytesPerLine) {
    std::vector<uint8_t> h(128, 0);
    h[0] = 10;
    h[1] = (uint8_t)version;
    h[2] = 1;
    h[3] = (uint8_t)bits;
    h[8] = (uint8_t)(width - 1);  // xMax
    h[10] = 9;                    // yMax: 10 rows
    h[65] = (uint8_t)planes;
    h[66] = (uint8_t)bytesPerLine;
    h[68] = (uint8_t)paletteInfo;
    return h;
}

TEST(PcxInspect, KindsPaletteSourcesAndSections) {
    const HeaderCase cases[] = {
        {"mono", 5, 1, 1, 1, 500, -1, false, ImageMode::Bitmap, PaletteSource::None, 500, -1},
        {"4 planes v5", 5, 1, 4, 1, 500, -1, false, ImageMode::Indexed, PaletteSource::Header, 500, -1},
        {"2 planes v3", 3, 1, 2, 1, 500, -1, false, ImageMode::Indexed, PaletteSource::Default, 500, -1},
        {"2 bit v5 with trailing", 5, 2, 1, 1, 2000, 12, false, ImageMode::Indexed, PaletteSource::Trailing, 1231, 1231},
        {"2 bit v5 falls back", 5, 2, 1, 1, 2000, 7, false, ImageMode::Indexed, PaletteSource::Header, 2000, -1},
        {"256 colours", 5, 8, 1, 1, 2000, 12, false, ImageMode::Indexed, PaletteSource::Trailing, 1231, 1231},
        {"greyscale", 5, 8, 1, 2, 2000, 12, false, ImageMode::Gray, PaletteSource::Trailing, 1231, 1231},
        {"8 bit v4 header", 4, 8, 1, 1, 500, -1, false, ImageMode::Indexed, PaletteSource::Header, 500, -1},
        {"8 bit v5 no trailing", 5, 8, 1, 1, 2000, 0, true, ImageMode::Bitmap, PaletteSource::None, 2000, -1},
        {"24-bit", 5, 8, 3, 1, 2000, 12, false, ImageMode::RGB, PaletteSource::None, 2000, -1},
        {"1 bit 5 planes", 5, 1, 5, 1, 500, -1, true, ImageMode::Bitmap, PaletteSource::None, 500, -1},
        {"3 bits", 5, 3, 1, 1, 500, -1, true, ImageMode::Bitmap, PaletteSource::None, 500, -1},
        {"negative version counts as old", 0x90, 8, 1, 1, 2000, 12, false, ImageMode::Indexed, PaletteSource::Header, 2000, -1},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> h = Header(c.version, c.bits, c.planes, c.paletteInfo, 16, 16);
        hostkit::PcxInspection info;
        std::string error;
        ASSERT_TRUE(hostkit::InspectPcxHeader(h.data(), h.size(), c.length, c.marker, &info, &error));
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

TEST(PcxInspect, RefusalsAndOdditiesInWords) {
    hostkit::PcxInspection info;
    std::string error;
    std::vector<uint8_t> h = Header(5, 8, 3, 1, 16, 16);
    EXPECT_FALSE(hostkit::InspectPcxHeader(h.data(), 100, 100, -1, &info, &error));
    EXPECT_NE(error.find("too short"), std::string::npos) << error;

    h[0] = 0x89;
    ASSERT_TRUE(hostkit::InspectPcxHeader(h.data(), h.size(), 1000, -1, &info, &error));
    EXPECT_NE(info.refusal.find("not a PCX file"), std::string::npos) << info.refusal;

    h = Header(5, 8, 3, 1, 16, 16);
    ASSERT_TRUE(hostkit::InspectPcxHeader(h.data(), h.size(), 128, -1, &info, &error));
    EXPECT_NE(info.refusal.find("no image data"), std::string::npos) << info.refusal;

    h[4] = 20;  // xMin beyond xMax: an empty window
    ASSERT_TRUE(hostkit::InspectPcxHeader(h.data(), h.size(), 1000, -1, &info, &error));
    EXPECT_NE(info.refusal.find("window is empty"), std::string::npos) << info.refusal;

    // Odd and too short bytesPerLine, a window away from the origin.
    h = Header(5, 8, 3, 1, 16, 7);
    h[4] = 1;
    h[8] = 16;
    ASSERT_TRUE(hostkit::InspectPcxHeader(h.data(), h.size(), 1000, -1, &info, &error));
    EXPECT_TRUE(info.refusal.empty());
    ASSERT_EQ(info.warnings.size(), 3u);
    EXPECT_EQ(info.warnings[0], "bytesPerLine is 7, an odd number");
    EXPECT_EQ(info.warnings[1], "bytesPerLine 7 is too short for 16 pixels");
    EXPECT_EQ(info.warnings[2], "the image window starts at (1, 0), not (0, 0)");
}

}  // namespace

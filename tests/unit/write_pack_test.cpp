// Packing a row of colour indices into the four planes of a 16-colour scanline.
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Packer : public pcxtest::ModuleFixture {
protected:
    // Packs row into a plane buffer of 4 x W bytes, the size the save
    // obtains, prefilled with 0xEE, and returns the whole buffer.
    Bytes Pack(const Bytes& row) {
        host().imageColumns = (int16_t)row.size();
        planes_.assign(4 * (size_t)EvenWidth(host().imageColumns), 0xEE);
        g_.planeBuffer = planes_.data();
        encodebytes_1bit4plane(&g_, row.data());
        return planes_;
    }
    Bytes planes_;
};

TEST_F(Packer, WorkedExample) {
    Bytes planes = Pack({15, 0, 1, 2, 4, 8, 3, 5, 9});
    EXPECT_EQ(Bytes(planes.begin(), planes.begin() + 8), (Bytes{0xA3, 0x80, 0x92, 0x00, 0x89, 0x00, 0x84, 0x80}));
    EXPECT_EQ(Bytes(planes.begin() + 8, planes.end()), Bytes(32, 0xEE)) << "nothing beyond the scanline";
}

TEST_F(Packer, IsTheInverseOfTheUnpacker) {
    std::mt19937 rng(99);
    for (int width : {1, 2, 3, 8, 9, 16, 17, 100, 333}) {
        Bytes row((size_t)width);
        for (uint8_t& v : row) v = (uint8_t)(rng() % 16);
        Pack(row);
        g_.partStride = PlaneLineBytes((int16_t)width);
        Bytes back((size_t)width, 0xEE);
        decodebytes_1bit4plane(&g_, back.data());
        EXPECT_EQ(back, row) << width;
    }
}

TEST_F(Packer, EachRowStartsFromCleanPlanes) {
    Pack({15, 15, 15, 15, 15, 15, 15, 15, 15});
    Bytes second = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    encodebytes_1bit4plane(&g_, second.data());
    EXPECT_EQ(Bytes(planes_.begin(), planes_.begin() + 8), (Bytes{0x00, 0x80, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Packer, OnlyTheLowFourBitsCount) {
    Bytes planes = Pack({16, 17, 255, 0});
    EXPECT_EQ(Bytes(planes.begin(), planes.begin() + 4), (Bytes{0x60, 0x20, 0x20, 0x20}));
}

TEST_F(Packer, NinePixelsUseTheTopBitOfASecondByte) {
    Bytes planes = Pack(Bytes(9, 15));
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(planes[2 * k], 0xFF) << k;
        EXPECT_EQ(planes[2 * k + 1], 0x80) << k;
    }
}

// Plane lines hold just the bytes the pixels need, as common readers assume,
// and are never empty: one and two pixels still have a line of one byte.
TEST_F(Packer, PlaneLinesHoldJustThePixels) {
    const struct { int width; uint32_t lineBytes; } cases[] = {
        {1, 1}, {2, 1}, {5, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}, {33, 5}, {101, 13}};
    for (const auto& c : cases) {
        EXPECT_EQ(PlaneLineBytes((int16_t)c.width), c.lineBytes) << c.width;
        Bytes planes = Pack(Bytes((size_t)c.width, 15));
        for (uint32_t k = 0; k < 4; k++) {
            const uint8_t* part = planes.data() + k * c.lineBytes;
            for (int x = 0; x < c.width; x++) EXPECT_TRUE(part[x / 8] & (0x80 >> (x % 8))) << c.width;
            // Bits beyond the width are 0.
            int spare = (int)c.lineBytes * 8 - c.width;
            if (spare > 0) {
                EXPECT_EQ(part[c.lineBytes - 1] & ((1u << (spare < 8 ? spare : 8)) - 1), 0u) << c.width;
            }
        }
        if (4 * c.lineBytes < planes.size()) {
            EXPECT_EQ(planes[4 * c.lineBytes], 0xEE) << c.width;
        }
    }
}

}  // namespace

// Packing a row of colour indices into the four planes of a 16-colour scanline.
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Packer : public pcxtest::ModuleFixture {
protected:
    // Packs row with the given lineBytes into a plane buffer of 4 x lineBytes
    // bytes prefilled with 0xEE, and returns the whole buffer.
    Bytes Pack(const Bytes& row, uint32_t lineBytes) {
        host().imageColumns = (int16_t)row.size();
        g_.lineBytes = lineBytes;
        planes_.assign(4 * lineBytes, 0xEE);
        g_.planeBuffer = planes_.data();
        encodebytes_1bit4plane(&g_, row.data());
        return planes_;
    }
    Bytes planes_;
};

TEST_F(Packer, WorkedExample) {
    Bytes planes = Pack({15, 0, 1, 2, 4, 8, 3, 5, 9}, 10);
    EXPECT_EQ(Bytes(planes.begin(), planes.begin() + 8), (Bytes{0xA3, 0x80, 0x92, 0x00, 0x89, 0x00, 0x84, 0x80}));
    EXPECT_EQ(Bytes(planes.begin() + 8, planes.end()), Bytes(32, 0xEE)) << "nothing beyond the scanline";
}

TEST_F(Packer, IsTheInverseOfTheUnpacker) {
    std::mt19937 rng(99);
    for (int width : {3, 8, 9, 16, 17, 100, 333}) {
        Bytes row((size_t)width);
        for (uint8_t& v : row) v = (uint8_t)(rng() % 16);
        uint32_t lineBytes = (uint32_t)EvenWidth((int16_t)width);
        Pack(row, lineBytes);
        g_.partStride = PlanePartBytes(lineBytes);
        Bytes back((size_t)width, 0xEE);
        decodebytes_1bit4plane(&g_, back.data());
        EXPECT_EQ(back, row) << width;
    }
}

TEST_F(Packer, EachRowStartsFromCleanPlanes) {
    Pack({15, 15, 15, 15, 15, 15, 15, 15, 15}, 10);
    host().imageColumns = 9;
    Bytes second = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    encodebytes_1bit4plane(&g_, second.data());
    EXPECT_EQ(Bytes(planes_.begin(), planes_.begin() + 8), (Bytes{0x00, 0x80, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Packer, OnlyTheLowFourBitsCount) {
    Bytes planes = Pack({16, 17, 255, 0}, 4);  // q = 1
    EXPECT_EQ(Bytes(planes.begin(), planes.begin() + 4), (Bytes{0x60, 0x20, 0x20, 0x20}));
}

TEST_F(Packer, NinePixelsUseTheTopBitOfASecondByte) {
    Bytes planes = Pack(Bytes(9, 15), 10);  // q = 2
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(planes[2 * k], 0xFF) << k;
        EXPECT_EQ(planes[2 * k + 1], 0x80) << k;
    }
}

TEST_F(Packer, TheScanlineIsFourWholeParts) {
    // lineBytes 6 (a width of 5 or 6): q = 1, 4 bytes, the other two untouched.
    Bytes planes = Pack({15, 15, 15, 15, 15}, 6);
    EXPECT_EQ(Bytes(planes.begin(), planes.begin() + 4), Bytes(4, 0xF8));
    EXPECT_EQ(planes[4], 0xEE);
    EXPECT_EQ(planes[5], 0xEE);
}

TEST_F(Packer, PixelsBeyondThePartsAreDropped) {
    // A width the plane parts cannot hold (not the estimated one) must not
    // spill from one part into the next.
    Bytes planes = Pack(Bytes(40, 15), 4);  // q = 1: 8 pixels per part
    EXPECT_EQ(Bytes(planes.begin(), planes.begin() + 4), Bytes(4, 0xFF));
    EXPECT_EQ(planes[4], 0xEE);
    Bytes none = Pack({7, 7}, 2);  // q = 0
    EXPECT_EQ(none, Bytes(8, 0xEE));
}

}  // namespace

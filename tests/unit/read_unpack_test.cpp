// The plane unpackers: planar 1-bit, packed 2-bit and packed 4-bit scanlines
// in the plane buffer become one byte per pixel.
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
typedef void (*Unpacker)(GlobalData*, uint8_t*);

// One scanline in its packed form and the pixel values expected from it, one byte each.
struct UnpackCase {
    const char* name;
    Unpacker unpack;
    // The number of separate planes in the scanline; packed 2-bit and 4-bit pixels have one.
    int16_t parts;
    uint32_t partStride;  // bytes from one plane part to the next
    Bytes scanline;
    Bytes row;            // imageColumns = row.size()
};

// The first plane gives the lowest bit of a pixel and the highest bit of a byte is the leftmost
// pixel. In "two planes", A0 is 1010 and C0 is 1100, which gives 1+2, 0+2, 1 and 0. In packed
// bytes the high bits also come first: 9C is 10 01 11 00, so 2, 1, 3, 0.
const UnpackCase kCases[] = {
    {"two planes", decodebytes_1bit2plane, 2, 2, {0xA0, 0x00, 0xC0, 0x00}, {3, 2, 1, 0}},
    {"three planes", decodebytes_1bit3plane, 3, 2, {0x80, 0x00, 0x40, 0x00, 0x20, 0x00}, {1, 2, 4, 0}},
    {"four planes, nine pixels", decodebytes_1bit4plane, 4, 2, {0xA3, 0x80, 0x92, 0x00, 0x89, 0x00, 0x84, 0x80},
     {15, 0, 1, 2, 4, 8, 3, 5, 9}},
    {"four planes a part of three apart", decodebytes_1bit4plane, 4, 3,
     {0x80, 0, 0, 0x80, 0, 0, 0x80, 0, 0, 0x40, 0, 0}, {7, 8}},
    {"2-bit pixels", decodebytes_2bit1plane, 1, 3, {0x1B, 0xE4, 0x40}, {0, 1, 2, 3, 3, 2, 1, 0, 1}},
    {"2-bit byte 9C", decodebytes_2bit1plane, 1, 1, {0x9C}, {2, 1, 3, 0}},
    {"4-bit pixels, high nibble first", decodebytes_4bit1plane, 1, 3, {0x12, 0x3F, 0xA0}, {1, 2, 3, 15, 10}},
};

class UnpackTest : public pcxtest::ModuleFixture {};

TEST_F(UnpackTest, LayoutOfEachFormat) {
    for (const UnpackCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SetScanlineLayout(&g_, c.parts, c.partStride, c.partStride, c.partStride);
        // A copy, because planeBuffer is given a writable pointer and the table is const.
        Bytes planes = c.scanline;
        g_.planeBuffer = planes.data();
        host().imageColumns = (int16_t)c.row.size();
        // One byte longer than the row; the extra EE must survive, even where the scanline holds
        // spare bits after the last pixel.
        Bytes row(c.row.size() + 1, 0xEE);
        c.unpack(&g_, row.data());
        EXPECT_EQ(Bytes(row.begin(), row.end() - 1), c.row);
        EXPECT_EQ(row.back(), 0xEE) << "wrote past the row";
    }
}

TEST_F(UnpackTest, NoColumnsWritesNothing) {
    for (const UnpackCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes planes = c.scanline;
        g_.planeBuffer = planes.data();
        SetScanlineLayout(&g_, c.parts, c.partStride, c.partStride, c.partStride);
        // The column count is signed, so -5 must count as no columns and not wrap to a large
        // number. An unpacker that stored a pixel before testing the count would change row[0].
        for (int16_t columns : {0, -5}) {
            host().imageColumns = columns;
            uint8_t row[4] = {0xEE, 0xEE, 0xEE, 0xEE};
            c.unpack(&g_, row);
            EXPECT_EQ(row[0], 0xEE);
        }
    }
}

}  // namespace

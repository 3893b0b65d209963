// Every coding of the scanline codec gives the plain coding's rows, file
// bytes, counts and state, on random streams and lines of every shape.
#include "codec_differential.h"
#include "module_fixture.h"
#include "ui_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class CodecPaths : public pcxtest::ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        pcxtest::ReopenModuleResources();
    }
};

// Widths small and large: the block steps work only far from a part's end
// and from the buffer's, so short parts and the largest both matter.
uint32_t PartWidth(std::mt19937& rng) {
    switch (rng() % 4) {
        case 0: return 1 + rng() % 16;
        case 1: return 1 + rng() % 400;
        case 2: return 100 + rng() % 4000;
        default: return 16000 + rng() % 5000;
    }
}

TEST_F(CodecPaths, DecodeAgreesWithPlain) {
    std::mt19937 rng(11);
    auto next = [&rng] { return (uint8_t)rng(); };
    const uint16_t ioSizes[] = {1, 3, 64, 73, 200, 4096, kMaxIOBuffer};
    for (int trial = 0; trial < 400; trial++) {
        pcxtest::DecodeCase c;
        c.colorMode = (int16_t)(rng() % 4);
        c.parts = (int16_t)(1 + rng() % 4);
        c.partBytes = PartWidth(rng);
        if (c.parts * c.partBytes > kMaxIOBuffer) c.partBytes = kMaxIOBuffer / c.parts;
        // Room shorter, equal or longer than the part; used up to the room.
        c.partStride = std::max<int64_t>(1, (int64_t)c.partBytes + (int)(rng() % 7) - 3);
        c.partUsed = rng() % (c.partStride + 1);
        c.rows = 1 + rng() % 4;
        size_t need = (size_t)c.rows * c.parts * c.partBytes;
        // Streams that end early (filler after the one alert) now and then.
        c.stream = pcxtest::MakeStream(need * (trial % 5 == 0 ? 1 : 3) / 4 + 8, next);
        c.dataLeft = (uint32_t)c.stream.size();
        c.ioSize = (uint16_t)std::min<size_t>(ioSizes[rng() % 7], std::max<size_t>(1, c.stream.size()));
        SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << c.parts << " parts of " << c.partBytes
                                        << ", room " << c.partStride << ", ioSize " << c.ioSize);
        ASSERT_EQ(pcxtest::DecodeDisagreement(c), "");
    }
}

// A file shorter than the data the read expects: every coding stops at the
// same byte with the File Manager's code.
TEST_F(CodecPaths, DecodeStopsAlikeWhenTheFileEndsBeforeItsData) {
    std::mt19937 rng(12);
    auto next = [&rng] { return (uint8_t)rng(); };
    for (int trial = 0; trial < 40; trial++) {
        pcxtest::DecodeCase c;
        c.partBytes = 300 + rng() % 700;
        c.partStride = c.partUsed = c.partBytes;
        c.parts = 3;
        c.rows = 3;
        c.stream = pcxtest::MakeStream(200 + rng() % 2000, next);
        c.dataLeft = (uint32_t)c.stream.size() + 100;
        c.ioSize = (uint16_t)(64 + rng() % 500);
        ASSERT_EQ(pcxtest::DecodeDisagreement(c), "") << "trial " << trial;
    }
}

TEST_F(CodecPaths, EncodeAgreesWithPlain) {
    std::mt19937 rng(13);
    auto next = [&rng] { return (uint8_t)rng(); };
    const uint16_t ioSizes[] = {1, 2, 5, 64, 1000, kMaxIOBuffer};
    for (int trial = 0; trial < 300; trial++) {
        pcxtest::EncodeCase c;
        c.colorMode = (int16_t)(rng() % 4);
        c.length = trial % 50 == 0 ? 40000 : (int32_t)PartWidth(rng);
        c.rows = 1 + rng() % 3;
        c.ioSize = ioSizes[rng() % 6];
        c.lines = pcxtest::MakeLines((size_t)c.rows * c.length, next);
        ASSERT_EQ(pcxtest::EncodeDisagreement(c), "") << "trial " << trial << ", lines of " << c.length;
    }
}

// Stretches placed on and around the 64-byte blocks the fast codings work
// in: starting at a block's first or last byte, 63, 64 and 65 long (the
// longest run and one past it), ending on a block's end or the line's, of
// values that stand alone and of ones that cannot, between bytes that all
// differ from their neighbours.
TEST_F(CodecPaths, EncodeAgreesWithPlainAroundBlockEdges) {
    const int32_t starts[] = {0, 1, 2, 62, 63, 64, 65, 127, 128, 190};
    const int32_t lengths[] = {1, 2, 3, 62, 63, 64, 65, 66, 126, 127, 128, 129, 200};
    for (int32_t length : {256, 257, 300}) {
        for (int32_t start : starts) {
            for (int32_t r : lengths) {
                for (int mode = 0; mode < 4; mode++) {
                    // Complemented (bitmap) and not (grey), each with a value
                    // that is written high and one written low.
                    const uint8_t v = mode % 2 ? 0xC5 : 0x20;
                    pcxtest::EncodeCase c;
                    c.colorMode = mode < 2 ? kModeGray : kModeBitmap;
                    c.length = length;
                    c.ioSize = r % 2 ? kMaxIOBuffer : 150;
                    c.rows = 2;
                    for (int32_t i = 0; i < 2 * length; i++) c.lines.push_back((uint8_t)((i * 3 + 1) & 0x7F));
                    for (int32_t i = start; i < start + r && i < length; i++) c.lines[(size_t)i] = v;
                    // The second line ends in the stretch.
                    for (int32_t i = length - r > 0 ? 2 * length - r : length; i < 2 * length; i++) {
                        c.lines[(size_t)i] = v;
                    }
                    ASSERT_EQ(pcxtest::EncodeDisagreement(c), "")
                        << "line " << length << ", stretch of " << r << " at " << start << " of " << (int)v;
                }
            }
        }
    }
}

TEST_F(CodecPaths, PlanesPackAndUnpackAsPlain) {
    std::mt19937 rng(14);
    for (int trial = 0; trial < 300; trial++) {
        pcxtest::PlaneCase c;
        c.columns = (int16_t)(trial < 100 ? 1 + trial : 1 + rng() % 5000);
        c.planes = 2 + (int)(rng() % 3);
        for (int x = 0; x < c.columns; x++) c.pixels.push_back((uint8_t)rng());
        c.planeData.resize((size_t)c.planes * (size_t)EvenWidth(c.columns));
        for (uint8_t& b : c.planeData) b = (uint8_t)rng();
        ASSERT_EQ(pcxtest::PlaneDisagreement(c), "") << c.columns << " pixels, " << c.planes << " planes";
    }
}

// Widths on both sides of the steps of 8, 16, 32, 64 and 128 pixels and of
// several steps, the planes packed against each other (as a scanline holds
// them) and unpacked from parts as far apart as the pixels need, a little
// further, and the even width.
TEST_F(CodecPaths, PlanesPackAndUnpackAsPlainAroundVectorEdges) {
    std::mt19937 rng(15);
    std::vector<int16_t> widths;
    for (int16_t step : {8, 16, 32, 64, 128, 192, 256, 384, 512, 4096}) {
        for (int16_t d : {-1, 0, 1}) widths.push_back((int16_t)(step + d));
    }
    for (int16_t w : {121, 135, 249, 1001}) widths.push_back(w);
    for (int16_t columns : widths) {
        uint32_t need = PlaneLineBytes(columns);
        for (uint32_t stride : {need, need + 1, need + 9, (uint32_t)EvenWidth(columns)}) {
            for (int planes = 2; planes <= 4; planes++) {
                pcxtest::PlaneCase c;
                c.columns = columns;
                c.planes = planes;
                c.partStride = stride;
                for (int x = 0; x < columns; x++) c.pixels.push_back((uint8_t)rng());
                c.planeData.resize((size_t)planes * stride);
                for (uint8_t& b : c.planeData) b = (uint8_t)rng();
                ASSERT_EQ(pcxtest::PlaneDisagreement(c), "")
                    << columns << " pixels, " << planes << " planes " << stride << " bytes apart";
            }
        }
    }
}

}  // namespace

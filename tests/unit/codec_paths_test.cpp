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
        tb::CloseResourceFiles();
        pcxtest::OpenModuleResources();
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

}  // namespace

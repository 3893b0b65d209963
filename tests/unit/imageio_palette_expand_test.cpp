// Indexed rows to RGB: every path this CPU runs gives each pixel its
// palette entry's bytes, at every width (the vector steps and the pixels
// left after them), with the palette reordered by a flip, and writes
// nothing beyond the row and its one spare byte.
#include "palette_expand.h"

#include "vector_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PaletteExpansion, EveryPathGivesEachPixelItsColourAtEveryWidth) {
    std::mt19937 random(5);
    std::array<hostkit::Color, 256> palette;
    for (hostkit::Color& c : palette) c = {(uint8_t)random(), (uint8_t)random(), (uint8_t)random()};
    // Every value, then at random, then a flat stretch with a few others.
    Bytes source(900);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = i < 256 ? (uint8_t)i : i < 600 ? (uint8_t)random() : (uint8_t)(i % 97 == 0 ? 0xF0 : 0x12);
    }
    for (const pcxtest::VectorPathName& p : pcxtest::kVectorPaths) {
        if (!imageio::VectorPathRuns(p.path)) continue;
        SCOPED_TRACE(p.name);
        imageio::PaletteExpansion expansion(p.path);
        for (uint8_t flip : {0x00, 0xFF}) {
            expansion.SetColors(palette.data(), flip);
            for (size_t offset : {0, 3, 600}) {
                for (size_t width : {0, 1, 7, 8, 9, 21, 22, 43, 63, 64, 65, 127, 128, 200, 299}) {
                    SCOPED_TRACE(testing::Message() << "flip " << (int)flip << ", offset " << offset << ", width "
                                                    << width);
                    const uint8_t* in = source.data() + offset;
                    Bytes want(3 * width + 1, 0xA5);
                    for (size_t x = 0; x < width; ++x) {
                        const hostkit::Color& c = palette[in[x] ^ flip];
                        want[3 * x] = c.r;
                        want[3 * x + 1] = c.g;
                        want[3 * x + 2] = c.b;
                    }
                    // The row, its spare byte, and guard bytes that stay as
                    // they were.
                    Bytes out(3 * width + 1 + 64, 0xA5);
                    expansion.Expand(in, out.data(), width);
                    ASSERT_EQ(Bytes(out.begin(), out.begin() + (long)(3 * width)),
                              Bytes(want.begin(), want.begin() + (long)(3 * width)));
                    ASSERT_EQ(Bytes(out.begin() + (long)(3 * width + 1), out.end()), Bytes(64, 0xA5));
                }
            }
        }
    }
}

}  // namespace

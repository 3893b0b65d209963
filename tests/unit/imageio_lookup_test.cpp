// The byte lookup that turns indexed rows into lumas: every path this CPU
// runs gives table[in[i]] for every byte value, at every length (the
// vector steps and the bytes left after them) and alignment, in place too,
// and for runs of one value with a single other byte anywhere in them.
// Each buffer is exactly as long as the bytes asked for, so the sanitizer
// build sees a load or store beyond them.
#include "byte_lookup.h"

#include "vector_paths.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace {

using imageio::LookUpBytes;
using Bytes = std::vector<uint8_t>;

Bytes Expected(const Bytes& table, const uint8_t* in, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = table[in[i]];
    return out;
}

// Tables that tell neighbouring entries and the two halves apart, and ones
// with long stretches of one value, which make the differences of
// neighbouring blocks zero.
std::vector<Bytes> Tables() {
    std::mt19937 random(7);
    Bytes shuffled(256), reversed(256), stretches(256), random256(256);
    std::iota(shuffled.begin(), shuffled.end(), 0);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (int i = 0; i < 256; ++i) {
        reversed[(size_t)i] = (uint8_t)(255 - i);
        stretches[(size_t)i] = (uint8_t)(i < 100 ? 0 : i < 200 ? 0x80 : 0xFF);
        random256[(size_t)i] = (uint8_t)random();
    }
    return {shuffled, reversed, stretches, random256};
}

TEST(ByteLookup, EveryPathGivesTheTableEntryOfEveryByteAtEveryLengthAndOffset) {
    std::mt19937 random(11);
    // Every byte value in order, then at random, then runs of one value
    // (a different one each time) of which every 33rd byte differs.
    Bytes source(1700);
    for (size_t i = 0; i < source.size(); ++i) {
        if (i < 256)
            source[i] = (uint8_t)i;
        else if (i < 600)
            source[i] = (uint8_t)random();
        else
            source[i] = (uint8_t)((i - 600) % 33 == 32 ? 0x81 : 3 + (i - 600) / 100);
    }
    for (const pcxtest::VectorPathName& p : pcxtest::kVectorPaths) {
        if (!imageio::VectorPathRuns(p.path)) continue;
        SCOPED_TRACE(p.name);
        for (const Bytes& table : Tables()) {
            for (size_t offset : {0, 1, 5, 31, 600, 611, 632}) {
                for (size_t n : {0, 1, 7, 8, 31, 32, 33, 63, 64, 65, 255, 256, 257, 300, 512, 569, 1067}) {
                    SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << n << " bytes");
                    Bytes in(source.begin() + (long)offset, source.begin() + (long)(offset + n));
                    Bytes out(n, 0xA5);
                    LookUpBytes(table.data(), in.data(), out.data(), n, p.path);
                    const Bytes want = Expected(table, in.data(), n);
                    ASSERT_EQ(out, want);
                    LookUpBytes(table.data(), in.data(), in.data(), n, p.path);
                    ASSERT_EQ(in, want) << "in place";
                }
            }
        }
    }
}

}  // namespace

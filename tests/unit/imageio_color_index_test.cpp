// Exact colour indexing: every path this CPU runs gives each pixel the
// index where its colour first appeared (worked out here with a map), with
// the palette in that order, over many calls; it refuses the colour after
// the limit. Runs of one colour ending at every offset of the eight-pixel
// steps, new colours among known ones in a step, and lengths that leave
// pixels after the last step. Each buffer holds exactly
// the bytes the indexer may read, so the sanitizer build sees a load past
// them.
#include "color_index.h"

#include "vector_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

using hostkit::Color;
using imageio::ColorIndex;
using Bytes = std::vector<uint8_t>;

// n pixels of colours from a set of `colors`, in runs of 1 to maxRun.
Bytes Pixels(size_t n, int colors, int maxRun, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Color> set;
    for (int k = 0; k < colors; ++k) set.push_back({(uint8_t)random(), (uint8_t)(k >> 4), (uint8_t)(k & 15)});
    Bytes px;
    while (px.size() < 3 * n) {
        const Color& c = set[random() % set.size()];
        for (int r = 1 + (int)(random() % (unsigned)maxRun); r > 0 && px.size() < 3 * n; --r)
            px.insert(px.end(), {c.r, c.g, c.b});
    }
    return px;
}

TEST(ColorIndex, EveryPathGivesFirstAppearanceIndicesOverManyCalls) {
    struct Case {
        int colors, limit, maxRun;
    };
    const Case cases[] = {{1, 256, 1},   {2, 256, 3},   {16, 16, 1},   {16, 256, 40}, {200, 256, 2},
                          {256, 256, 1}, {256, 256, 9}, {257, 256, 1}, {17, 16, 20}};
    for (const pcxtest::VectorPathName& p : pcxtest::kVectorPaths) {
        if (!imageio::VectorPathRuns(p.path)) continue;
        SCOPED_TRACE(p.name);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.colors << " colours, limit " << c.limit << ", runs to " << c.maxRun);
            const size_t n = 5003;
            Bytes px = Pixels(n, c.colors, c.maxRun, (uint32_t)(c.colors * 31 + c.maxRun));
            std::map<uint32_t, uint8_t> seen;
            std::vector<Color> palette;
            Bytes expected;
            bool tooMany = false;
            for (size_t i = 0; i < n && !tooMany; ++i) {
                uint32_t key = (uint32_t)px[3 * i] << 16 | px[3 * i + 1] << 8 | px[3 * i + 2];
                auto [it, fresh] = seen.emplace(key, (uint8_t)seen.size());
                tooMany = (int)seen.size() > c.limit;
                if (fresh) palette.push_back({px[3 * i], px[3 * i + 1], px[3 * i + 2]});
                expected.push_back(it->second);
            }
            ColorIndex index(c.limit, p.path);
            std::array<Color, 256> got{};
            Bytes out(n, 0xA5);
            bool ok = true;
            // Calls of uneven lengths, each on a buffer of its own with
            // just the bytes the indexer may read past its pixels.
            const size_t lengths[] = {1, 7, 8, 9, 100, 1000, 64};
            for (size_t at = 0, k = 0; at < n && ok; ++k) {
                size_t len = std::min(n - at, lengths[k % 7]);
                Bytes in(px.begin() + (long)(3 * at), px.begin() + (long)(3 * (at + len)));
                in.resize(in.size() + ColorIndex::kReadPast, 0xEE);
                ok = index.IndexPixels(in.data(), len, out.data() + at, got);
                at += len;
            }
            EXPECT_EQ(!ok, tooMany);
            if (tooMany) continue;
            EXPECT_EQ(out, expected);
            ASSERT_EQ(index.size(), (int)palette.size());
            for (size_t k = 0; k < palette.size(); ++k) EXPECT_EQ(got[k], palette[k]) << "entry " << k;
        }
    }
}

}  // namespace

// Exact colour indexing: every path this CPU runs gives each pixel the
// index where its colour first appeared (worked out here with a map), with
// the palette in that order, over many calls; it refuses the colour after
// the limit. Runs of one colour ending at every offset of the eight- and
// sixteen-pixel steps, new colours among known ones in a step, and lengths
// on both sides of one, two and four steps of sixteen, which leave pixels
// after the last step. Each input holds exactly the bytes the indexer may
// read, so the sanitizer build sees a load past them; each output is
// followed by bytes that must stay as they were.
#include "color_index.h"

#include "vector_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace {

using hostkit::Color;
using imageio::ColorIndex;
using Bytes = std::vector<uint8_t>;

// n pixels of colours from a set of `colors`, in runs of 1 to maxRun. White
// and black come first: the keys of all ones and all zeros are what a
// table's empty entries are most likely to be mistaken for.
Bytes Pixels(size_t n, int colors, int maxRun, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Color> set = {{255, 255, 255}, {0, 0, 0}};
    set.resize((size_t)std::min(colors, 2));
    for (int k = 2; k < colors; ++k) set.push_back({(uint8_t)random(), (uint8_t)(k >> 4), (uint8_t)(k & 15)});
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
    const Case cases[] = {{1, 256, 1},   {2, 256, 3},   {16, 16, 1},    {16, 256, 40}, {200, 256, 2},
                          {256, 256, 1}, {256, 256, 9}, {257, 256, 1},  {17, 16, 20},  {17, 16, 1},
                          {65, 64, 3},   {400, 256, 1}, {256, 256, 17}, {3, 256, 33}};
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
            Bytes out;
            bool ok = true;
            // Calls of uneven lengths, each on buffers of its own with just
            // the bytes the indexer may read past its pixels.
            const size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 100, 31, 32, 33, 1000, 63, 64, 65, 47, 48};
            const size_t guard = 64;
            for (size_t at = 0, k = 0; at < n && ok; ++k) {
                size_t len = std::min(n - at, lengths[k % std::size(lengths)]);
                Bytes in(3 * len + ColorIndex::kReadPast, 0xEE);
                std::copy(px.begin() + (long)(3 * at), px.begin() + (long)(3 * (at + len)), in.begin());
                Bytes indices(len + guard, 0xA5);
                ok = index.IndexPixels(in.data(), len, indices.data(), got);
                EXPECT_EQ(Bytes(indices.begin() + (long)len, indices.end()), Bytes(guard, 0xA5))
                    << "stored past pixel " << len << " of a call at " << at;
                out.insert(out.end(), indices.begin(), indices.begin() + (long)len);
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

// RGB and RGBA rows to planes and back: at every width (the vector steps
// and the pixels left after them), each plane gets its channel of every
// pixel, joining gives the row again, and nothing past the pixels asked
// for is written.
#include "row_planes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kGuard = 64;
constexpr uint8_t kUntouched = 0xA5;

bool GuardIntact(const Bytes& b, size_t used) {
    for (size_t i = used; i < b.size(); ++i)
        if (b[i] != kUntouched) return false;
    return true;
}

TEST(RowPlanes, SplitAndJoinEveryChannelAtEveryWidth) {
    std::mt19937 random(3);
    std::vector<size_t> widths;
    for (size_t w = 0; w <= 130; ++w) widths.push_back(w);
    for (size_t w : {191, 192, 193, 255, 256, 257, 1000, 4001}) widths.push_back(w);
    for (int channels : {3, 4}) {
        for (size_t width : widths) {
            SCOPED_TRACE(testing::Message() << channels << " channels, width " << width);
            const size_t n = (size_t)channels * width;
            Bytes row(n);
            for (uint8_t& b : row) b = (uint8_t)random();
            std::vector<Bytes> planes(4, Bytes(width + kGuard, kUntouched));
            if (channels == 3)
                hostkit::SplitPlanes(row.data(), planes[0].data(), planes[1].data(), planes[2].data(), width);
            else
                hostkit::SplitPlanes(row.data(), planes[0].data(), planes[1].data(), planes[2].data(),
                                     planes[3].data(), width);
            for (int c = 0; c < channels; ++c) {
                for (size_t x = 0; x < width; ++x)
                    ASSERT_EQ(planes[(size_t)c][x], row[(size_t)channels * x + (size_t)c]) << "channel " << c << ", pixel " << x;
                ASSERT_TRUE(GuardIntact(planes[(size_t)c], width)) << "channel " << c;
            }
            Bytes joined(n + kGuard, kUntouched);
            if (channels == 3)
                hostkit::JoinPlanes(planes[0].data(), planes[1].data(), planes[2].data(), joined.data(), width);
            else
                hostkit::JoinPlanes(planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(),
                                    joined.data(), width);
            ASSERT_EQ(Bytes(joined.begin(), joined.begin() + (long)n), row);
            ASSERT_TRUE(GuardIntact(joined, n));
        }
    }
}

}  // namespace

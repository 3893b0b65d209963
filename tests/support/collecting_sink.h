// A host's sink for the tests that read files through the hostkit: keeps
// the rows it is given (checking they come in the canonical layout),
// counts the chunks, and stops the read (fails) once it holds
// stopAfterRows rows, when that is set.
#pragma once

#include "image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pcxtest {

class CollectingSink : public hostkit::ImageSink {
public:
    explicit CollectingSink(int stopAfterRows = 0) : stopAfter_(stopAfterRows) {}
    hostkit::Status Begin(const hostkit::ImageInfo& info) override {
        info_ = info;
        rowBytes_ = hostkit::RowBytes(info);
        return hostkit::Status::Ok();
    }
    hostkit::Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        EXPECT_EQ(stride, rowBytes_);
        for (int k = 0; k < count; k++) pixels_.insert(pixels_.end(), rows + k * stride, rows + k * stride + rowBytes_);
        rows_ += count;
        chunks_++;
        if (stopAfter_ > 0 && rows_ >= stopAfter_) return hostkit::Status::Fail("enough rows seen");
        return hostkit::Status::Ok();
    }
    hostkit::Status End() override {
        ended_ = true;
        return hostkit::Status::Ok();
    }
    const uint8_t* Row(int y) const { return pixels_.data() + (size_t)y * rowBytes_; }

    hostkit::ImageInfo info_;
    std::vector<uint8_t> pixels_;
    size_t rowBytes_ = 0;
    int rows_ = 0;
    int chunks_ = 0;
    bool ended_ = false;

private:
    int stopAfter_;
};

}  // namespace pcxtest

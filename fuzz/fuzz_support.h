// What the harnesses share: a check that stops the run on a broken promise,
// a reader of the fuzz bytes, an image sink that checks every row it gets,
// an image source held in memory, and the process set-up.
#pragma once

#include "image.h"
#include "pcx.h"
#include "sequences.h"
#include "session.h"
#include "toolbox_control.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

namespace pcxtest {

// Takes values from the front of the input; past its end every value is 0,
// so every input describes something.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word() {
        uint16_t lo = Byte();
        return (uint16_t)(lo | (Byte() << 8));
    }
    bool Flag() { return (Byte() & 1) != 0; }
    // The bytes not yet taken.
    const uint8_t* rest() const { return data_ + pos_; }
    size_t restSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Once per process: the module's resources open (the short-file alert
// needs its template) and loaded, and every unlocked handle moving at each Memory
// Manager call, so that a stale pointer shows under the sanitizer.
inline void SetUpProcess() {
    static const bool done = [] {
        std::string error;
        if (!tb::OpenResourceFile(PCX_RESOURCE_PATH, &error)) {
            std::fprintf(stderr, "cannot open the module's resources: %s\n", error.c_str());
            std::abort();
        }
        // The Resource Manager keeps what it loaded: load the alert now, so
        // that its handles do not count as the first run's leak.
        ShowAlert(kShortFileAlertID);
        tb::SetRelocationStress(true);
        return true;
    }();
    (void)done;
}

// Keeps the image it is given and checks that every chunk keeps the
// promises of Begin: rows of the canonical size, in order, no more than
// the height, End only after the last. Like a careful host, it refuses
// images larger than a limit before any row is decoded (a header costs
// nothing to write, a billion rows of filler take long to deliver).
class CheckingSink : public hostkit::ImageSink {
public:
    static constexpr size_t kMaxImageBytes = size_t(1) << 18;
    static constexpr const char* kTooLarge = "larger than the harness takes";

    hostkit::Status Begin(const hostkit::ImageInfo& info) override {
        FUZZ_CHECK(!begun_);
        FUZZ_CHECK(info.width >= 1 && info.width <= 32767);
        FUZZ_CHECK(info.height >= 1 && info.height <= 32767);
        FUZZ_CHECK((int)info.mode >= 0 && (int)info.mode <= (int)hostkit::ImageMode::RGBA);
        if (info.mode == hostkit::ImageMode::Indexed) FUZZ_CHECK(info.paletteSize >= 1 && info.paletteSize <= 256);
        begun_ = true;
        info_ = info;
        rowBytes_ = hostkit::RowBytes(info);
        if (rowBytes_ * (size_t)info.height > kMaxImageBytes) {
            refused_ = true;
            return hostkit::Status::Fail(kTooLarge);
        }
        return hostkit::Status::Ok();
    }
    bool refused() const { return refused_; }
    hostkit::Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        FUZZ_CHECK(begun_ && !ended_);
        FUZZ_CHECK(stride == rowBytes_);
        FUZZ_CHECK(count >= 1 && rows_ + count <= info_.height);
        pixels_.insert(pixels_.end(), rows, rows + (size_t)count * stride);
        rows_ += count;
        return hostkit::Status::Ok();
    }
    hostkit::Status End() override {
        FUZZ_CHECK(begun_ && !ended_ && rows_ == info_.height);
        ended_ = true;
        return hostkit::Status::Ok();
    }

    const hostkit::ImageInfo& info() const { return info_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    size_t rowBytes() const { return rowBytes_; }
    bool ended() const { return ended_; }

private:
    hostkit::ImageInfo info_;
    size_t rowBytes_ = 0;
    int rows_ = 0;
    bool begun_ = false;
    bool ended_ = false;
    bool refused_ = false;
    std::vector<uint8_t> pixels_;
};

}  // namespace pcxtest

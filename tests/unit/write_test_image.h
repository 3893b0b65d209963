// An image held in memory in the host's canonical layout, as a save reads it,
// and small readers of what a save wrote.
#pragma once

#include "image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace writetest {

class MemoryImage : public hostkit::ImageSource {
public:
    explicit MemoryImage(hostkit::ImageInfo info) : info_(info), rows_((size_t)info.height * RowBytes(info)) {}
    const hostkit::ImageInfo& Info() const override { return info_; }
    hostkit::Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        size_t bytes = RowBytes(info_);
        for (int k = 0; k < count; k++) {
            if (next_ >= info_.height) return hostkit::Status::Fail("read past the last row");
            std::copy_n(rows_.data() + (size_t)next_ * bytes, bytes, rows + (size_t)k * stride);
            next_++;
        }
        return hostkit::Status::Ok();
    }
    hostkit::Status Rewind() override {
        next_ = 0;
        rewinds_++;
        return hostkit::Status::Ok();
    }
    uint8_t* Row(int y) { return rows_.data() + (size_t)y * RowBytes(info_); }
    int rewinds() const { return rewinds_; }

private:
    hostkit::ImageInfo info_;
    std::vector<uint8_t> rows_;
    int next_ = 0;
    int rewinds_ = 0;
};

inline hostkit::ImageInfo Info(hostkit::ImageMode mode, int width, int height) {
    hostkit::ImageInfo info;
    info.mode = mode;
    info.width = width;
    info.height = height;
    return info;
}

inline uint16_t Word(const std::vector<uint8_t>& f, size_t at) { return (uint16_t)(f[at] | (f[at + 1] << 8)); }

// Runs a command with the bytes on its standard input; returns its standard
// output, or an empty string when it failed.
inline std::string RunFilter(const std::string& command, const std::vector<uint8_t>& input) {
    char path[] = "/tmp/pcx_write_testXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE* f = fdopen(fd, "wb");
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
    std::string out;
    if (FILE* p = popen((command + " < " + path + " 2>/dev/null").c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (pclose(p) != 0) out.clear();
    }
    std::remove(path);
    return out;
}

// The pixels of a binary PPM (P6, maxval 255) as red, green, blue bytes.
inline std::vector<uint8_t> PpmPixels(const std::string& ppm, int* width, int* height) {
    int w = 0, h = 0, maxval = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3 || maxval != 255) return {};
    size_t start = (size_t)used + 1;
    if (ppm.size() < start + (size_t)w * h * 3) return {};
    *width = w;
    *height = h;
    return std::vector<uint8_t>(ppm.begin() + (long)start, ppm.begin() + (long)(start + (size_t)w * h * 3));
}

}  // namespace writetest

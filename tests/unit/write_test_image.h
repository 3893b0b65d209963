// Images in memory in the host's canonical layout, as a save reads them,
// and small readers of what a save wrote.
#pragma once

#include "image.h"
#include "imageio.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pcxtest {

using MemoryImage = imageio::MemoryImage;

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

}  // namespace pcxtest

// Deterministic test images for the benchmarks, in the hostkit's canonical
// row layout. Two kinds of content, because run-length coding costs
// differ wildly between them:
//   photo - smooth gradients with a little noise, so runs are rare
//   flat  - large uniform areas in few colours, so runs are long
// The same generator feeds the in-process benchmarks and the PNM files of
// the whole-command comparison, so both measure the same pixels.
#pragma once

#include "image.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace benchimg {

enum class Kind { RGB, Indexed256, Gray, Indexed16, Bitmap };
enum class Content { Photo, Flat };

struct Image {
    hostkit::ImageInfo info;
    std::vector<uint8_t> pixels;  // height rows of RowBytes(info)
};

inline const char* KindName(Kind k) {
    switch (k) {
        case Kind::RGB: return "rgb";
        case Kind::Indexed256: return "idx256";
        case Kind::Gray: return "gray";
        case Kind::Indexed16: return "idx16";
        case Kind::Bitmap: return "bitmap";
    }
    return "?";
}

inline const char* ContentName(Content c) { return c == Content::Photo ? "photo" : "flat"; }

inline bool ParseKind(std::string_view s, Kind* k) {
    for (Kind c : {Kind::RGB, Kind::Indexed256, Kind::Gray, Kind::Indexed16, Kind::Bitmap}) {
        if (s == KindName(c)) {
            *k = c;
            return true;
        }
    }
    return false;
}

inline bool ParseContent(std::string_view s, Content* c) {
    if (s == "photo") *c = Content::Photo;
    else if (s == "flat") *c = Content::Flat;
    else return false;
    return true;
}

// xorshift32: the same noise on every machine and compiler.
struct Noise {
    uint32_t state = 0x9E3779B9u;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Uniform in [-amp, amp].
    int Jitter(int amp) { return (int)(Next() % (uint32_t)(2 * amp + 1)) - amp; }
};

inline uint8_t Clamp(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// A smooth 0..255 field over the image: two crossing ramps.
inline int Ramp(int x, int y, int w, int h, int phase) {
    int64_t a = (int64_t)x * 255 / (w > 1 ? w - 1 : 1);
    int64_t b = (int64_t)y * 255 / (h > 1 ? h - 1 : 1);
    switch (phase % 3) {
        case 0: return (int)a;
        case 1: return (int)b;
        default: return (int)((a + b) / 2);
    }
}

// Which of a few large shapes (a grid of blocks, with a disc over it) the
// pixel lies in; flat content colours regions by this number.
inline int Region(int x, int y, int w, int h, int regions) {
    int cols = 6, rows = 5;
    int bx = (int)((int64_t)x * cols / w), by = (int)((int64_t)y * rows / h);
    int id = by * cols + bx;
    int64_t dx = x - w / 2, dy = y - h / 2, r = (w < h ? w : h) / 3;
    if (dx * dx + dy * dy < r * r) id += 7;
    return id % regions;
}

// Distinct palette colours, so an exact conversion to and from RGB keeps
// every index apart.
inline void FillPalette(hostkit::ImageInfo& info, int n) {
    info.paletteSize = n;
    for (int i = 0; i < n; i++) {
        info.palette[i] = hostkit::Color{(uint8_t)(i * 255 / (n > 1 ? n - 1 : 1)), (uint8_t)((i * 97 + 31) & 255),
                                         (uint8_t)(255 - ((i * 53) & 255))};
    }
}

inline Image Make(Kind kind, Content content, int w, int h) {
    Image img;
    hostkit::ImageInfo& info = img.info;
    info.width = w;
    info.height = h;
    info.dpiX = info.dpiY = 72;
    switch (kind) {
        case Kind::RGB: info.mode = hostkit::ImageMode::RGB; break;
        case Kind::Gray: info.mode = hostkit::ImageMode::Gray; break;
        case Kind::Bitmap: info.mode = hostkit::ImageMode::Bitmap; break;
        case Kind::Indexed256:
            info.mode = hostkit::ImageMode::Indexed;
            FillPalette(info, 256);
            break;
        case Kind::Indexed16:
            info.mode = hostkit::ImageMode::Indexed;
            FillPalette(info, 16);
            break;
    }
    size_t rowBytes = hostkit::RowBytes(info);
    img.pixels.assign(rowBytes * (size_t)h, 0);
    Noise noise;
    const bool photo = content == Content::Photo;
    for (int y = 0; y < h; y++) {
        uint8_t* row = img.pixels.data() + (size_t)y * rowBytes;
        for (int x = 0; x < w; x++) {
            int region = Region(x, y, w, h, 40);
            switch (kind) {
                case Kind::RGB:
                    for (int c = 0; c < 3; c++) {
                        row[3 * x + c] = photo ? Clamp(Ramp(x, y, w, h, c) + noise.Jitter(4))
                                               : (uint8_t)((region * (67 + 40 * c)) & 255);
                    }
                    break;
                case Kind::Gray:
                    row[x] = photo ? Clamp(Ramp(x, y, w, h, 2) + noise.Jitter(4)) : (uint8_t)(region * 6);
                    break;
                case Kind::Indexed256:
                    row[x] = photo ? (uint8_t)(Ramp(x, y, w, h, 2) + noise.Jitter(6)) : (uint8_t)(region * 6);
                    break;
                case Kind::Indexed16:
                    row[x] = photo ? (uint8_t)(((Ramp(x, y, w, h, 2) >> 4) + noise.Jitter(1)) & 15)
                                   : (uint8_t)(region % 16);
                    break;
                case Kind::Bitmap: {
                    // Photo: the ramp dithered by noise; flat: shapes.
                    bool black = photo ? (Ramp(x, y, w, h, 0) + noise.Jitter(60)) < 128 : (region % 2) == 1;
                    if (black) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
                    break;
                }
            }
        }
    }
    return img;
}

// Writes the image as binary PNM: P6 for RGB and indexed (through the
// palette), P5 for grey, P4 for bitmap (1 = black, as in the canonical rows).
inline bool WritePnm(const Image& img, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const hostkit::ImageInfo& info = img.info;
    const char* magic = info.mode == hostkit::ImageMode::Bitmap ? "P4"
                        : info.mode == hostkit::ImageMode::Gray ? "P5"
                                                                : "P6";
    if (info.mode == hostkit::ImageMode::Bitmap) std::fprintf(f, "%s\n%d %d\n", magic, info.width, info.height);
    else std::fprintf(f, "%s\n%d %d\n255\n", magic, info.width, info.height);
    size_t rowBytes = hostkit::RowBytes(info);
    std::vector<uint8_t> out((size_t)info.width * 3);
    bool ok = true;
    for (int y = 0; y < info.height && ok; y++) {
        const uint8_t* row = img.pixels.data() + (size_t)y * rowBytes;
        if (info.mode == hostkit::ImageMode::Indexed) {
            for (int x = 0; x < info.width; x++) {
                const hostkit::Color& c = info.palette[row[x]];
                out[3 * x] = c.r;
                out[3 * x + 1] = c.g;
                out[3 * x + 2] = c.b;
            }
            ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        } else {
            ok = std::fwrite(row, 1, rowBytes, f) == rowBytes;
        }
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace benchimg

// PCX files built in memory for the read tests: a header from a few fields,
// scanlines run-length encoded independently of the module's encoder, and
// the trailing palette record.
#pragma once

#include "image.h"

#include <array>
#include <cstdint>
#include <vector>

namespace pcxtest {

struct PcxFields {
    uint8_t manufacturer = 10;
    uint8_t version = 5;
    uint8_t encoding = 1;
    uint8_t bitsPerPixel = 8;
    uint8_t planeCount = 1;
    uint16_t xMin = 0, yMin = 0;
    int width = 4, height = 1;
    uint16_t hDpi = 72, vDpi = 72;
    int bytesPerLine = 4;  // the header field, as given
    uint16_t paletteInfo = 1;
    std::array<hostkit::Color, 16> colorMap{};
};

inline void PutWord(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = (uint8_t)(v & 0xFF);
    out[at + 1] = (uint8_t)((v >> 8) & 0xFF);
}

inline std::vector<uint8_t> PcxHeader(const PcxFields& f) {
    std::vector<uint8_t> h(128, 0);
    h[0] = f.manufacturer;
    h[1] = f.version;
    h[2] = f.encoding;
    h[3] = f.bitsPerPixel;
    PutWord(h, 4, f.xMin);
    PutWord(h, 6, f.yMin);
    PutWord(h, 8, (uint32_t)(f.xMin + f.width - 1));
    PutWord(h, 10, (uint32_t)(f.yMin + f.height - 1));
    PutWord(h, 12, f.hDpi);
    PutWord(h, 14, f.vDpi);
    for (int i = 0; i < 16; i++) {
        h[16 + 3 * i] = f.colorMap[i].r;
        h[17 + 3 * i] = f.colorMap[i].g;
        h[18 + 3 * i] = f.colorMap[i].b;
    }
    h[65] = f.planeCount;
    PutWord(h, 66, (uint32_t)f.bytesPerLine);
    PutWord(h, 68, f.paletteInfo);
    return h;
}

// Run-length encodes one scanline: runs of 2..63 equal bytes, and single
// bytes of 0xC0 or more as runs of one. Runs never leave the scanline.
inline void EncodeScanline(const std::vector<uint8_t>& line, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < line.size()) {
        size_t r = 1;
        while (i + r < line.size() && line[i + r] == line[i] && r < 63) r++;
        if (r > 1 || line[i] >= 0xC0) {
            out.push_back((uint8_t)(0xC0 | r));
        }
        out.push_back(line[i]);
        i += r;
    }
}

inline std::vector<uint8_t> TrailingPalette(const std::array<hostkit::Color, 256>& colors) {
    std::vector<uint8_t> p{12};
    for (const hostkit::Color& c : colors) {
        p.push_back(c.r);
        p.push_back(c.g);
        p.push_back(c.b);
    }
    return p;
}

// A file: header, the scanlines (each given as the file's bytes, already
// complemented where the kind wants it), and optionally the palette record.
inline std::vector<uint8_t> PcxFile(const PcxFields& f, const std::vector<std::vector<uint8_t>>& scanlines,
                                    const std::vector<uint8_t>& trailer = {}) {
    std::vector<uint8_t> file = PcxHeader(f);
    for (const auto& line : scanlines) EncodeScanline(line, file);
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

// Distinct colours for palette tests: colour i is (i, 255 - i, i ^ 0x5A).
inline hostkit::Color TestColor(int i) {
    return hostkit::Color{(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i ^ 0x5A)};
}

inline std::array<hostkit::Color, 16> TestColorMap() {
    std::array<hostkit::Color, 16> m{};
    for (int i = 0; i < 16; i++) m[i] = TestColor(i * 16 + 3);
    return m;
}

inline std::array<hostkit::Color, 256> TestPalette256() {
    std::array<hostkit::Color, 256> p{};
    for (int i = 0; i < 256; i++) p[i] = TestColor(i);
    return p;
}

}  // namespace pcxtest

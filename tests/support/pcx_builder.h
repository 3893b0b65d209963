// PCX files built in memory by the tests, independent of the code under
// test: a header from its fields, scanlines run-length encoded by the
// tests' own plain encoder (or stored raw), and the trailing palette record.
#pragma once

#include "image.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pcxtest {

struct PcxFields {
    uint8_t manufacturer = 10;
    uint8_t version = 5;
    uint8_t encoding = 1;  // 0: the scanlines are stored as they are
    uint8_t bitsPerPixel = 8;
    uint8_t planeCount = 1;
    uint16_t xMin = 0, yMin = 0;
    int width = 4, height = 1;
    uint16_t hDpi = 72, vDpi = 72;
    int bytesPerLine = 4;  // the header field, as given
    uint16_t paletteInfo = 1;
    std::array<hostkit::Color, 16> colorMap{};
};

// The bytes a plane line of width pixels takes, rounded up to even as
// writers round it.
inline int EvenLineBytes(int width, int bitsPerPixel) {
    int bytes = (width * bitsPerPixel + 7) / 8;
    return bytes + (bytes & 1);
}

// The fields of a file of bits in planes, width x height pixels, with the
// given header bytesPerLine; the rest as PcxFields has them.
inline PcxFields KindFields(int version, int bits, int planes, int width, int height, int bytesPerLine) {
    PcxFields f;
    f.version = (uint8_t)version;
    f.bitsPerPixel = (uint8_t)bits;
    f.planeCount = (uint8_t)planes;
    f.width = width;
    f.height = height;
    f.bytesPerLine = bytesPerLine;
    return f;
}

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

// The 769-byte record at the end of a 256-color file.
inline std::vector<uint8_t> TrailingPalette(const std::array<hostkit::Color, 256>& colors) {
    std::vector<uint8_t> p{12};
    for (const hostkit::Color& c : colors) {
        p.push_back(c.r);
        p.push_back(c.g);
        p.push_back(c.b);
    }
    return p;
}

// A file: header, the scanlines (each given as the file's bytes, all its
// planes, already complemented where the kind wants it; encoded unless the
// header says encoding 0), and what the file ends with.
inline std::vector<uint8_t> PcxFile(const PcxFields& f, const std::vector<std::vector<uint8_t>>& scanlines,
                                    const std::vector<uint8_t>& trailer = {}) {
    std::vector<uint8_t> file = PcxHeader(f);
    for (const auto& line : scanlines) {
        if (f.encoding == 0)
            file.insert(file.end(), line.begin(), line.end());
        else
            EncodeScanline(line, file);
    }
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

// Bytes as a string, for the tests that write files or compare output.
inline std::string AsString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Distinct colors for palette tests: color i is (i, 255 - i, i ^ 0x5A).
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

// A small file of a kind the module reads but never writes: every plane
// line filled with a pattern of bytes on both sides of 0xC0, the test
// colors in the header and, when asked, in a trailing record.
inline std::vector<uint8_t> HandMade(int version, int bits, int planes, int width, int height, int bytesPerLine,
                                     bool trailing, int paletteInfo = 1) {
    PcxFields f = KindFields(version, bits, planes, width, height, bytesPerLine);
    f.paletteInfo = (uint16_t)paletteInfo;
    f.colorMap = TestColorMap();
    std::vector<std::vector<uint8_t>> lines;
    for (int y = 0; y < height; y++) {
        std::vector<uint8_t> line((size_t)(planes * bytesPerLine));
        for (size_t i = 0; i < line.size(); i++) line[i] = (uint8_t)(i * 37 + (size_t)y * 101);
        lines.push_back(line);
    }
    return PcxFile(f, lines, trailing ? TrailingPalette(TestPalette256()) : std::vector<uint8_t>{});
}

}  // namespace pcxtest

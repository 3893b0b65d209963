// Small PCX files built byte by byte in the tests, independent of the code
// under test: a header, scanlines run-length encoded one byte at a time,
// and whatever the file is to end with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pcxtest {

struct PcxHeaderSpec {
    int version = 5;
    int encoding = 1;
    int bitsPerPixel = 8;
    int planes = 1;
    int width = 4, height = 1;
    int bytesPerLine = 0;  // 0: the width's bytes, rounded up to even
    int paletteInfo = 1;
    int hDpi = 72, vDpi = 72;
    std::array<uint8_t, 48> colorMap{};
};

inline void PutWord(std::string& s, size_t at, int v) {
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)((v >> 8) & 0xFF);
}

inline int LineBytesOf(const PcxHeaderSpec& h) {
    if (h.bytesPerLine) return h.bytesPerLine;
    int bytes = (h.width * h.bitsPerPixel + 7) / 8;
    return bytes + (bytes & 1);
}

inline std::string PcxHeaderBytes(const PcxHeaderSpec& h) {
    std::string s(128, '\0');
    s[0] = 10;
    s[1] = (char)h.version;
    s[2] = (char)h.encoding;
    s[3] = (char)h.bitsPerPixel;
    PutWord(s, 8, h.width - 1);
    PutWord(s, 10, h.height - 1);
    PutWord(s, 12, h.hDpi);
    PutWord(s, 14, h.vDpi);
    for (int i = 0; i < 48; i++) s[16 + (size_t)i] = (char)h.colorMap[(size_t)i];
    s[65] = (char)h.planes;
    PutWord(s, 66, LineBytesOf(h));
    PutWord(s, 68, h.paletteInfo);
    return s;
}

// Run-length encodes bytes one at a time: a byte with both top bits set
// goes out as a run of one.
inline std::string EncodeBytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        if (b >= 0xC0) s += (char)0xC1;
        s += (char)b;
    }
    return s;
}

// The whole file: header, every scanline (all planes) encoded, then tail.
inline std::string PcxFileBytes(const PcxHeaderSpec& h, const std::vector<std::vector<uint8_t>>& scanlines,
                                const std::string& tail = {}) {
    std::string s = PcxHeaderBytes(h);
    for (const auto& line : scanlines) s += h.encoding == 0 ? std::string(line.begin(), line.end()) : EncodeBytes(line);
    return s + tail;
}

// The 769-byte record at the end of a 256-colour file.
inline std::string TrailingRecord(const std::array<std::array<uint8_t, 3>, 256>& palette) {
    std::string s(1, (char)12);
    for (const auto& c : palette) s.append(reinterpret_cast<const char*>(c.data()), 3);
    return s;
}

}  // namespace pcxtest

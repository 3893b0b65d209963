// File names as the command shows them.
#include "file_names.h"

#include <cstdint>
#include <cstdio>

namespace cli {
namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 if there is
// none there.
size_t SequenceAt(std::string_view s, size_t i) {
    // The cast matters where char is signed: without it a byte such as 0xC3 would be negative and
    // fail the range tests below.
    const auto byte = [&](size_t k) { return (uint8_t)s[k]; };
    uint8_t b = byte(i);
    if (b < 0x80) return 1;
    size_t n;
    // min is the smallest value that needs n bytes; a cp below it is an overlong form. C0 80
    // decodes to 0, under 0x80, and is refused.
    uint32_t min;
    uint32_t cp;
    if ((b & 0xE0) == 0xC0) n = 2, min = 0x80, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) n = 3, min = 0x800, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) n = 4, min = 0x10000, cp = b & 0x07;
    else return 0;
    // A sequence cut off by the end of s is malformed; this test also keeps byte(i + k) within
    // bounds.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Writes each UTF-8 sequence of name as it is, and each other byte through
// other(byte).
template <typename Other>
std::string Map(std::string_view name, Other other, bool escapeControls) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        size_t n = SequenceAt(name, i);
        uint8_t b = (uint8_t)name[i];
        // A malformed sequence gives up only its first byte, so in E2 41 the "A" is still kept.
        if (n == 0 || (escapeControls && n == 1 && (b < 0x20 || b == 0x7F || b == '\\'))) {
            out += other(b);
            i += 1;
        } else {
            out.append(name.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string Hex(uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", b);
    return text;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t n = SequenceAt(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string PrintableName(std::string_view name) {
    // Doubling the backslash keeps a name that really contains \x41 apart from an escaped byte.
    return Map(name, [](uint8_t b) { return b == '\\' ? std::string("\\\\") : "\\x" + Hex(b); }, true);
}

std::string Utf8Name(std::string_view name) {
    // With escapeControls false, control characters and backslashes stay as they are.
    return Map(name, [](uint8_t) { return std::string("\xEF\xBF\xBD"); }, false);
}

std::string HexBytes(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += Hex((uint8_t)c);
    return out;
}

std::string InputName(std::string_view path) { return path == "-" ? "standard input" : PrintableName(path); }

}  // namespace cli

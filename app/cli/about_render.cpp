/*
 * Loads a console font, paints wrapped text with it and writes the finished image as a PNG.
 * LoadConsoleFont fills the glyph bitmaps and, if the font has a table, the map from code points
 * to glyphs. PaintText then wraps a text, decodes each line, looks up the glyphs and plots their
 * set bits in black. It divides by the font's width and indexes its bitmaps, so a font must have
 * loaded successfully first.
 */
#include "about_render.h"

#include "imageio.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace about {
namespace {

// The top byte is made unsigned before the shift, because as an int it could reach the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

// Code points of UTF-8 text; a byte that starts no valid sequence stands
// for itself.
std::vector<uint32_t> CodePoints(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        uint8_t c = (uint8_t)s[i];
        // The lead byte gives the number of bytes that follow and the mask for its own bits. C3 A9
        // has one: C3 & 1F is 3, and (3 << 6) | 29 gives E9.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t cp = extra ? c & (0x3F >> extra) : c;
        bool ok = i + extra < s.size() || extra == 0;
        for (int k = 1; ok && k <= extra; k++) {
            uint8_t d = (uint8_t)s[i + k];
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Only the lead byte is consumed here, so the bytes after it are decoded afresh.
        if (!ok) {
            cp = c;
            extra = 0;
        }
        out.push_back(cp);
        i += (size_t)extra + 1;
    }
    return out;
}

bool ReadGzip(const std::string& path, std::vector<uint8_t>* bytes) {
    gzFile f = gzopen(path.c_str(), "rb");  // reads plain files as they are
    if (f == nullptr) return false;
    uint8_t buf[16384];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    // gzread returns 0 at the end and a negative value on an error, so a damaged file fails even
    // if part of it was read.
    bool ok = n == 0;
    gzclose(f);
    return ok;
}

// The unicode table of a PSF 1 font: per glyph, 16-bit code points up to
// 0xFFFF, with sequences (after 0xFFFE) that are skipped.
void ReadPsf1Table(const std::vector<uint8_t>& b, size_t at, ConsoleFont* font) {
    // Each pass consumes one glyph's list up to its terminator, which keeps the glyph number in
    // step with the table. Once a sequence starts, the rest of that list is read but not mapped.
    // emplace keeps the first glyph when a code point appears twice.
    for (int glyph = 0; glyph < font->glyphCount && at + 1 < b.size(); glyph++) {
        bool sequence = false;
        while (at + 1 < b.size()) {
            uint16_t u = (uint16_t)(b[at] | (b[at + 1] << 8));
            at += 2;
            if (u == 0xFFFF) break;
            if (u == 0xFFFE) sequence = true;
            if (!sequence) font->glyphOf.emplace(u, glyph);
        }
    }
}

// The unicode table of a PSF 2 font: per glyph, UTF-8 text up to 0xFF, with
// sequences (after 0xFE) that are skipped.
void ReadPsf2Table(const std::vector<uint8_t>& b, size_t at, ConsoleFont* font) {
    for (int glyph = 0; glyph < font->glyphCount && at < b.size(); glyph++) {
        size_t end = at;
        while (end < b.size() && b[end] != 0xFF) end++;
        size_t single = at;
        while (single < end && b[single] != 0xFE) single++;
        for (uint32_t cp : CodePoints(std::string(b.begin() + (long)at, b.begin() + (long)single)))
            font->glyphOf.emplace(cp, glyph);
        // Steps over the terminator to the next glyph's text.
        at = end + 1;
    }
}

// Points outside the image are dropped, so callers may let a glyph hang over an edge.
void Plot(tb::RgbImage& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t* p = &image.pixels[((size_t)y * (size_t)image.width + (size_t)x) * 3];
    p[0] = p[1] = p[2] = 0;
}

}  // namespace

// The font is built in a local and moved to *font only on success, so a failed attempt leaves the
// caller's font as it was.
bool LoadConsoleFont(const std::string& path, ConsoleFont* font, std::string* error) {
    std::vector<uint8_t> b;
    if (!ReadGzip(path, &b)) {
        *error = "cannot read the console font " + path;
        return false;
    }
    ConsoleFont f;
    size_t glyphsAt = 0;
    bool table = false;
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        f.width = 8;
        f.height = b[3];
        // Eight pixels fit in one byte, so the glyph's size in bytes is also its height.
        f.bytesPerRow = 1;
        f.glyphCount = (b[2] & 0x01) ? 512 : 256;
        table = (b[2] & 0x06) != 0;
        glyphsAt = 4;
    } else if (b.size() >= 32 && Le32(b.data()) == 0x864AB572u) {
        glyphsAt = Le32(&b[8]);
        table = (Le32(&b[12]) & 1) != 0;
        f.glyphCount = (int)Le32(&b[16]);
        uint32_t charSize = Le32(&b[20]);
        f.height = (int)Le32(&b[24]);
        f.width = (int)Le32(&b[28]);
        // Rounded up to whole bytes: a 9-pixel row takes 2.
        f.bytesPerRow = (f.width + 7) / 8;
        // These bounds keep the glyph size product small, at most 65536 * 128 * 8 bytes. Header
        // values too large for an int turn negative and fail the same tests.
        if (f.width <= 0 || f.height <= 0 || f.width > 64 || f.height > 128 || f.glyphCount <= 0 ||
            f.glyphCount > 65536 || charSize != (uint32_t)(f.bytesPerRow * f.height)) {
            *error = path + " is not a usable console font";
            return false;
        }
    } else {
        *error = path + " is not a PSF console font";
        return false;
    }
    size_t glyphBytes = (size_t)f.glyphCount * (size_t)f.height * (size_t)f.bytesPerRow;
    // The offset is checked first, so the subtraction cannot wrap below zero. The height test
    // matters for PSF 1, whose height byte has not been checked yet.
    if (f.height <= 0 || glyphsAt > b.size() || b.size() - glyphsAt < glyphBytes) {
        *error = path + " is cut short";
        return false;
    }
    f.glyphs.assign(b.begin() + (long)glyphsAt, b.begin() + (long)(glyphsAt + glyphBytes));
    if (table) {
        // The first byte is enough to tell the formats apart here, since a PSF 2 file starts with
        // 0x72.
        if (b[0] == 0x36) {
            ReadPsf1Table(b, glyphsAt + glyphBytes, &f);
        } else {
            ReadPsf2Table(b, glyphsAt + glyphBytes, &f);
        }
    }
    *font = std::move(f);
    return true;
}

// Fonts are tried in the listed order. If none loads, the general message replaces the last font's
// own error.
bool LoadDefaultConsoleFont(ConsoleFont* font, std::string* error) {
    const char* const kFonts[] = {"/usr/share/consolefonts/Lat15-Fixed16.psf.gz",
                                  "/usr/share/consolefonts/Lat15-VGA16.psf.gz",
                                  "/usr/share/consolefonts/default8x16.psf.gz"};
    for (const char* path : kFonts)
        if (LoadConsoleFont(path, font, error)) return true;
    *error = "no console font found in /usr/share/consolefonts (the console-setup-linux package provides them)";
    return false;
}

// Lengths are counted in bytes. With 5 columns, "ab cdefghi" becomes "ab", "cdefg" and "hi": the
// long word first ends the current line, then is cut, and its rest starts a new line.
std::vector<std::string> WrapText(const std::string& text, size_t columns) {
    std::vector<std::string> lines;
    // With zero columns the cutting loop would never shorten the word and would not end.
    if (columns == 0) columns = 1;
    size_t start = 0;
    while (start <= text.size()) {
        size_t newline = text.find('\n', start);
        std::string paragraph = text.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
        std::string line;
        size_t i = 0;
        while (i < paragraph.size()) {
            size_t end = paragraph.find(' ', i);
            std::string word = paragraph.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? paragraph.size() : end + 1;
            while (word.size() > columns) {  // a word longer than a line is cut
                if (!line.empty()) lines.push_back(std::move(line));
                // A moved-from string has unspecified contents, and the code below tests whether
                // the line is empty.
                line.clear();
                lines.push_back(word.substr(0, columns));
                word = word.substr(columns);
            }
            // Two spaces in a row produce an empty word. It adds a space within a line but
            // disappears at the start of one.
            if (line.empty()) {
                line = word;
            } else if (line.size() + 1 + word.size() <= columns) {
                line += " " + word;
            } else {
                lines.push_back(std::move(line));
                line = word;
            }
        }
        // An empty paragraph adds an empty line, which keeps blank lines between texts; those at
        // the end are removed below.
        lines.push_back(std::move(line));
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

void PaintText(tb::RgbImage& image, const tb::DrawCommand& text, const ConsoleFont& font) {
    const Rect& box = text.rect;
    const int columns = (box.right - box.left) / font.width;
    int y = box.top;
    for (const std::string& line : WrapText(text.text, (size_t)std::max(columns, 1))) {
        // A line that would not fit whole is left out, with all after it. A box 40 high holds two
        // lines of a 16-pixel font, as a third would need 48.
        if (y + font.height > box.bottom) break;
        int x = box.left;
        for (uint32_t cp : CodePoints(line)) {
            int glyph = (int)cp;
            // A code point the font lacks is drawn as '?', or as glyph 0 if that is missing too.
            // Without a map the code point itself is the index, so it needs the range check below.
            if (!font.glyphOf.empty()) {
                auto it = font.glyphOf.find(cp);
                auto fallback = font.glyphOf.find('?');
                glyph = it != font.glyphOf.end() ? it->second : fallback != font.glyphOf.end() ? fallback->second : 0;
            }
            if (glyph < 0 || glyph >= font.glyphCount) glyph = 0;
            const uint8_t* rows = &font.glyphs[(size_t)glyph * (size_t)font.height * (size_t)font.bytesPerRow];
            // The highest bit of each byte is the leftmost pixel: column 9 is bit 0x40 of the
            // row's second byte. Clear bits leave the background untouched.
            for (int gy = 0; gy < font.height; gy++)
                for (int gx = 0; gx < font.width; gx++)
                    if (rows[gy * font.bytesPerRow + gx / 8] & (0x80 >> (gx % 8))) Plot(image, x + gx, y + gy);
            x += font.width;
        }
        y += font.height;
    }
}

// Each step runs only if the one before succeeded, so the first failure is the status returned.
hostkit::Status WritePng(const tb::RgbImage& image, std::FILE* out) {
    hostkit::ImageInfo info;
    info.mode = hostkit::ImageMode::RGB;
    info.width = image.width;
    info.height = image.height;
    auto writer = imageio::NewPngWriter(out);
    hostkit::Status status = writer->Begin(info);
    // Rows are packed at three bytes a pixel with no padding, as Plot also assumes.
    if (status.ok()) status = writer->WriteRows(image.pixels.data(), (size_t)image.width * 3, image.height);
    if (status.ok()) status = writer->End();
    return status;
}

}  // namespace about

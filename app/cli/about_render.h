// Pictures of the module's dialogs for `pcx about --png`: text from a Linux
// console font (PSF, as Debian's console-setup-linux ships them), wrapped into item
// boxes, on an image rendered by the Toolbox stand-in's QuickDraw.
#pragma once

#include "status.h"
#include "toolbox_control.h"

#include <cstdio>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace about {

struct ConsoleFont {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    int glyphCount = 0;
    std::vector<uint8_t> glyphs;                 // glyphCount * height * bytesPerRow
    std::unordered_map<uint32_t, int> glyphOf;   // code point -> glyph; empty: glyph = code point
};

// Reads a PSF 1 or 2 font, gzip-compressed or not. False with a message.
bool LoadConsoleFont(const std::string& path, ConsoleFont* font, std::string* error);
// The first of the usual console fonts that loads; false with a message.
bool LoadDefaultConsoleFont(ConsoleFont* font, std::string* error);

// Splits text into lines of at most `columns` characters, at spaces where
// it can and at newlines always.
std::vector<std::string> WrapText(const std::string& text, size_t columns);

// Paints a Text command: the text wrapped to the box's width, lines from the
// box's top, clipped to the box.
void PaintText(tb::RgbImage& image, const tb::DrawCommand& text, const ConsoleFont& font);

// Writes the image as an RGB PNG into out, which the caller closes.
hostkit::Status WritePng(const tb::RgbImage& image, std::FILE* out);

}  // namespace about

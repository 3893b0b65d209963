// What `pcx info` says of a PCX file's header and layout: the header's
// fields, the kind of image, where the palette comes from and where the
// sections lie, as the module's own classifier sees the file, in words.
#pragma once

#include "image.h"
#include "pcx_classify.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct PcxInspection {
    int64_t fileLength = 0;
    FileHeader header{};
    std::array<hostkit::Color, 16> colorMap{};  // the header's colour map
    // Empty when the module would accept the header; else why it would not.
    std::string refusal;
    int32_t width = 0, height = 0;  // from the window, 16-bit as the module takes it
    hostkit::ImageMode mode = hostkit::ImageMode::Bitmap;
    std::string kind;            // in words: "16 colours, 1 bit in 4 planes"
    int palette = kPaletteNone;  // enum PcxPaletteSource
    int paletteColors = 0;
    // Sections: header [0, 128), data [dataOffset, dataEnd), and the trailing
    // palette record at paletteOffset (-1 when the file has none in use).
    int64_t dataOffset = kPcxHeaderSize;
    int64_t dataEnd = 0;
    int64_t paletteOffset = kPcxNoPalette;
    std::string palettePlace;           // where that record was found, in words (PalettePlaceName)
    std::vector<std::string> warnings;  // layout oddities, in words
};

const char* PaletteSourceName(int source);
// Where a trailing record was found (enum PcxPalettePlace), in words.
const char* PalettePlaceName(int place);

// Inspects the file at path. Returns false with *error set when it cannot
// be read at all or is too short to hold a header; a header the module
// would refuse still returns true, with `refusal` saying why.
bool InspectPcxFile(const std::string& path, PcxInspection* out, std::string* error);

// The same for the open file behind a File Manager reference (a page of a
// DCX file, say), which it closes.
bool InspectPcxOpenFile(int16_t ref, PcxInspection* out, std::string* error);

// The same for a file held in memory.
bool InspectPcxMemory(const uint8_t* data, size_t size, PcxInspection* out, std::string* error);

}  // namespace cli

// A host-side look at a PCX file's header and layout, independent of the
// module: what `pcx info` prints. It reads the 128-byte header and the
// marker byte where a trailing palette would start, and works out the kind
// of image, where the palette comes from and where the sections lie, by the
// same rules the module applies when it opens the file.
#pragma once

#include "image.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hostkit {

struct PcxHeaderFields {
    uint8_t manufacturer = 0;
    int8_t version = 0;
    uint8_t encoding = 0;
    int8_t bitsPerPixel = 0;
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t hDpi = 0, vDpi = 0;
    std::array<Color, 16> colorMap{};
    uint8_t reserved = 0;
    int8_t planeCount = 0;
    int16_t bytesPerLine = 0;
    uint16_t paletteInfo = 0;
    uint16_t hScreenSize = 0, vScreenSize = 0;
};

enum class PaletteSource { None, Header, Default, Trailing };
const char* PaletteSourceName(PaletteSource source);

struct PcxInspection {
    int64_t fileLength = 0;
    PcxHeaderFields header;
    // Empty when the module would accept the header; else why it would not.
    std::string refusal;
    int32_t width = 0, height = 0;  // from the window, 16-bit as the module takes it
    ImageMode mode = ImageMode::Bitmap;
    std::string kind;  // in words: "16 colours, 1 bit in 4 planes"
    PaletteSource palette = PaletteSource::None;
    int paletteColors = 0;
    // Sections: header [0, 128), data [dataOffset, dataEnd), and the trailing
    // palette record at paletteOffset (-1 when the file has none in use).
    int64_t dataOffset = 128;
    int64_t dataEnd = 0;
    int64_t paletteOffset = -1;
    std::vector<std::string> warnings;  // layout oddities, in words
};

// Inspects the file at path. Returns false with *error set when it cannot
// be read at all or is too short to hold a header; a header the module
// would refuse still returns true, with `refusal` saying why.
bool InspectPcxFile(const std::string& path, PcxInspection* out, std::string* error);

// The same on bytes already in memory: the first up to 128 header bytes,
// the file's whole length, and the byte at fileLength - 769 (-1 if none).
bool InspectPcxHeader(const uint8_t* header, size_t headerSize, int64_t fileLength, int trailingMarker,
                      PcxInspection* out, std::string* error);

}  // namespace hostkit

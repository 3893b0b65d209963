// The host's view of an image, as it passes between the module's sequences
// and the image readers and writers, one chunk of rows at a time.
//
// Rows are in one canonical layout per mode, whatever the module or the
// file format uses:
//   bitmap  - packed bits, leftmost pixel in the top bit, 1 = black,
//             (width + 7) / 8 bytes
//   gray    - one byte per pixel, 0 = black
//   indexed - one byte per pixel, an index into `palette`
//   rgb     - three bytes per pixel, red, green, blue
//   rgba    - four bytes per pixel, red, green, blue, alpha (255 opaque)
#pragma once

#include "status.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hostkit {

enum class ImageMode { Bitmap = 0, Gray = 1, Indexed = 2, RGB = 3, RGBA = 4 };

struct Color {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Color&) const = default;
};

struct ImageInfo {
    ImageMode mode = ImageMode::RGB;
    int32_t width = 0;
    int32_t height = 0;
    // Resolution in dots per inch; 0 when unknown.
    double dpiX = 0;
    double dpiY = 0;
    // Indexed images: the colours, and how many of them the image can use
    // (indices are below paletteSize).
    std::array<Color, 256> palette{};
    int paletteSize = 0;
    // Indexed images: set when every index below paletteSize appears in
    // the image, so that a save need not look for the unused ones.
    bool everyIndexUsed = false;
    // RGBA images read from grey with alpha: red, green and blue are equal,
    // so without its alpha the image is greyscale.
    bool grayColors = false;
};

// Bytes in one canonical row of the image.
size_t RowBytes(const ImageInfo& info);

// Receives an image row chunk by row chunk (the reader of a PCX file hands
// its rows to one of these; writers of PNG or PNM files are sinks).
class ImageSink {
public:
    virtual ~ImageSink() = default;
    virtual Status Begin(const ImageInfo& info) = 0;
    // count rows, row k at rows + k * stride, canonical layout.
    virtual Status WriteRows(const uint8_t* rows, size_t stride, int count) = 0;
    // Room for the next count rows, RowBytes apart, where a caller that
    // builds rows may build them and then hand them over with WriteRows:
    // a sink that gathers rows into a buffer of its own gets them there
    // without a copy. Null (the default): the caller builds them anywhere.
    virtual uint8_t* RowSpace(int count) {
        (void)count;
        return nullptr;
    }
    // For an indexed image, after Begin and before the first row: whether
    // the sink takes every pixel as its index ^ flip (the order the PCX
    // module keeps indices in) and finds the colours itself, which a sink
    // that only looks colours up does by reordering its palette. Saves the
    // caller a pass over the pixels. No (the default): the caller gives the
    // indices as they are.
    virtual bool TakesFlippedIndices(uint8_t flip) {
        (void)flip;
        return false;
    }
    // Called once after the last row, only when everything went well.
    virtual Status End() = 0;
};

// Provides an image row chunk by row chunk (a save reads its source once
// per pass: Rewind goes back to the first row).
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual const ImageInfo& Info() const = 0;
    // The next count rows, row k at rows + k * stride, canonical layout.
    virtual Status ReadRows(uint8_t* rows, size_t stride, int count) = 0;
    // The next count rows where the source keeps them, canonical layout,
    // row k at the result + k * *stride, for a caller that only reads them;
    // the source moves past them as ReadRows would. A source that holds its
    // image in memory saves a copy of every row this way. Null (the
    // default): the caller reads them with ReadRows.
    virtual const uint8_t* RowsInPlace(int count, size_t* stride) {
        (void)count;
        (void)stride;
        return nullptr;
    }
    virtual Status Rewind() = 0;
};

}  // namespace hostkit

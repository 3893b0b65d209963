/*
 * Works out from a PCX header, the file's length and one marker byte what kind of image a file
 * holds, where its palette comes from and where its sections lie. InspectPcxFile gathers those
 * three inputs from disk and passes them to InspectPcxHeader, which decodes the fields and then
 * applies its checks in turn. The first check that fails writes the refusal text, and the later
 * steps run only while that text is empty. Warnings come last and do not change the result.
 */
#include "pcx_inspect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hostkit {
namespace {

constexpr int64_t kHeaderSize = 128;
constexpr int64_t kTrailingPaletteSize = 769;  // marker 12 and 256 triples
constexpr int kTrailingMarker = 12;
constexpr int64_t kMaxScanline = 65532;  // the module's I/O buffer

// Low byte first, whatever the byte order of the machine: the bytes 0x80 0x02 give 0x0280, which
// is 640.
uint16_t Word(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Reads up to h[73], so the caller must have checked the header's size. The casts to signed types
// matter to the later tests: a version byte of 0xFF becomes -1, and a bytesPerLine of 0x8000
// becomes -32768.
PcxHeaderFields ParseFields(const uint8_t* h) {
    PcxHeaderFields f;
    f.manufacturer = h[0];
    f.version = (int8_t)h[1];
    f.encoding = h[2];
    f.bitsPerPixel = (int8_t)h[3];
    f.xMin = Word(h + 4);
    f.yMin = Word(h + 6);
    f.xMax = Word(h + 8);
    f.yMax = Word(h + 10);
    f.hDpi = Word(h + 12);
    f.vDpi = Word(h + 14);
    // Entry i starts at byte 16 + 3 * i; entry 15 takes bytes 61 to 63, just before the reserved
    // byte.
    for (int i = 0; i < 16; ++i) f.colorMap[i] = {h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]};
    f.reserved = h[64];
    f.planeCount = (int8_t)h[65];
    f.bytesPerLine = (int16_t)Word(h + 66);
    f.paletteInfo = Word(h + 68);
    f.hScreenSize = Word(h + 70);
    f.vScreenSize = Word(h + 72);
    return f;
}

// Palette of the header, or the built-in one of version 3 files.
PaletteSource HeaderPalette(const PcxHeaderFields& f) {
    return f.version == 3 ? PaletteSource::Default : PaletteSource::Header;
}

// Fills kind, mode, palette and refusal from bits and planes, following the
// module's acceptance rules for headers and pixel formats.
void Classify(const PcxHeaderFields& f, bool trailingPresent, PcxInspection* out) {
    const int bits = f.bitsPerPixel, planes = f.planeCount;
    // The version is signed here, so a byte of 128 or more is negative and does not count as 5 or
    // later.
    const bool v5 = f.version >= 5;
    auto refuse = [&](const std::string& why) { out->refusal = why; };
    if (bits == 1 && planes == 1) {
        out->mode = ImageMode::Bitmap;
        out->kind = "monochrome, 1 bit in 1 plane";
        out->palette = PaletteSource::None;
    } else if (bits == 1 && planes >= 2 && planes <= 4) {
        out->mode = ImageMode::Indexed;
        out->paletteColors = 1 << planes;
        out->kind = std::to_string(out->paletteColors) + " colours, 1 bit in " + std::to_string(planes) + " planes";
        out->palette = HeaderPalette(f);
    } else if (bits == 1) {
        refuse("1 bit per pixel in " + std::to_string(planes) + " planes is not a kind of PCX image this reads");
    } else if (bits == 2 && planes == 1) {
        out->mode = ImageMode::Indexed;
        out->paletteColors = 4;
        out->kind = "4 colours, 2 bits in 1 plane";
        out->palette = v5 && trailingPresent ? PaletteSource::Trailing : HeaderPalette(f);
        // The count is now that of the record's entries, not of the values a 2-bit pixel can take.
        if (out->palette == PaletteSource::Trailing) out->paletteColors = 256;
    } else if ((bits == 4 || bits == 8) && planes == 1) {
        // Only the mode and the wording differ for grey images. They go through the same palette
        // choice below, so a version 5 grey file without its trailing record is refused too.
        bool gray = bits == 8 && f.paletteInfo == 2;
        out->mode = gray ? ImageMode::Gray : ImageMode::Indexed;
        out->kind = gray ? "greyscale, 8 bits in 1 plane"
                         : (bits == 8 ? "256 colours, 8 bits in 1 plane" : "16 colours, 4 bits in 1 plane");
        if (v5 && trailingPresent) {
            out->palette = PaletteSource::Trailing;
            out->paletteColors = 256;
        } else if (v5 && bits == 8) {
            // Only 8-bit images are refused for this: a version 5 file with 4-bit pixels goes on
            // to the header's 16 colours.
            refuse("the palette at the end of the file is missing or damaged");
        } else {
            // Sixteen colours fit the header, which the module falls back on.
            out->palette = HeaderPalette(f);
            out->paletteColors = 16;
        }
    } else if (bits == 8 && planes == 3) {
        out->mode = ImageMode::RGB;
        out->kind = "24-bit colour, 8 bits in 3 planes";
        out->palette = PaletteSource::None;
    } else {
        refuse(std::to_string(bits) + " bits per pixel in " + std::to_string(planes) +
               " planes is not a kind of PCX image this reads");
    }
    if (out->palette == PaletteSource::Header && out->paletteColors == 0) out->paletteColors = 16;
}

// Bytes one plane line needs for the image's width.
int64_t MinimumLineBytes(int bits, int32_t width) { return ((int64_t)width * (bits > 0 ? bits : 1) + 7) / 8; }

}  // namespace

const char* PaletteSourceName(PaletteSource source) {
    switch (source) {
        case PaletteSource::None: return "none";
        case PaletteSource::Header: return "header";
        case PaletteSource::Default: return "default";
        case PaletteSource::Trailing: return "trailing";
    }
    return "none";
}

bool InspectPcxHeader(const uint8_t* header, size_t headerSize, int64_t fileLength, int trailingMarker,
                      PcxInspection* out, std::string* error) {
    *out = PcxInspection{};
    out->fileLength = fileLength;
    if (headerSize < (size_t)kHeaderSize) {
        *error = "too short for a PCX file: " + std::to_string(fileLength) + " bytes, the header alone needs 128";
        return false;
    }
    out->header = ParseFields(header);
    const PcxHeaderFields& f = out->header;
    // Both window edges are inclusive, so 0 to 639 is 640 pixels. The result wraps to signed 16
    // bits: 0 to 32767 gives -32768 and 0 to 65535 gives 0, and both are refused below as an empty
    // window.
    out->width = (int16_t)(uint16_t)(f.xMax - f.xMin + 1);
    out->height = (int16_t)(uint16_t)(f.yMax - f.yMin + 1);
    out->dataEnd = fileLength;

    if (f.manufacturer != 10) {
        out->refusal = "not a PCX file (its first byte is " + std::to_string(f.manufacturer) + ", not 10)";
    } else if (fileLength <= kHeaderSize) {
        out->refusal = "the file holds a header and no image data";
    } else if (out->width <= 0 || out->height <= 0) {
        out->refusal = "the image window is empty (" + std::to_string(out->width) + " by " +
                       std::to_string(out->height) + " pixels)";
    }
    // The module looks for the record only after the header.
    bool trailingPresent = fileLength - kTrailingPaletteSize >= kHeaderSize && trailingMarker == kTrailingMarker;
    if (out->refusal.empty()) Classify(f, trailingPresent, out);
    if (out->refusal.empty()) {
        // The scanline as the module takes it: bytesPerLine sign-extended,
        // times the planes it decodes, at most the 65532 bytes of its I/O buffer.
        int64_t parts = f.bitsPerPixel == 1 || f.bitsPerPixel == 8 ? f.planeCount : 1;
        // Four planes of 16383 bytes make exactly 65532 and pass; four of 16384 make 65536 and are
        // refused. A length of 0 passes here and earns a warning further down.
        int64_t line = parts * (int64_t)f.bytesPerLine;
        if (f.bytesPerLine < 0 || line > kMaxScanline) {
            out->refusal = "its scanlines of " + std::to_string(line) + " bytes are longer than this reads (" +
                           std::to_string(kMaxScanline) + ")";
        }
    }

    if (out->refusal.empty() && out->palette == PaletteSource::Trailing) {
        // In a file of 10000 bytes the record starts at 9231, and the image data is [128, 9231).
        out->paletteOffset = fileLength - kTrailingPaletteSize;
        out->dataEnd = out->paletteOffset;
    }
    if (out->refusal.empty()) {
        int bits = f.bitsPerPixel;
        if (f.bytesPerLine % 2 != 0)
            out->warnings.push_back("bytesPerLine is " + std::to_string(f.bytesPerLine) + ", an odd number");
        // Negative lengths were refused above, so it is 0 that arrives here.
        if (f.bytesPerLine <= 0)
            out->warnings.push_back("bytesPerLine is " + std::to_string(f.bytesPerLine) + ", not a usable length");
        else if (f.bytesPerLine < MinimumLineBytes(bits, out->width))
            out->warnings.push_back("bytesPerLine " + std::to_string(f.bytesPerLine) + " is too short for " +
                                    std::to_string(out->width) + " pixels");
        if (f.xMin != 0 || f.yMin != 0)
            out->warnings.push_back("the image window starts at (" + std::to_string(f.xMin) + ", " +
                                    std::to_string(f.yMin) + "), not (0, 0)");
        // This takes a file of exactly 897 bytes with its trailing palette in use: 897 - 769 =
        // 128, where the data would start.
        if (out->dataEnd <= out->dataOffset) out->warnings.push_back("the file holds no image data");
    }
    return true;
}

bool InspectPcxFile(const std::string& path, PcxInspection* out, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    uint8_t header[kHeaderSize];
    // The buffer is not cleared, so got must go along with it: InspectPcxHeader turns away fewer
    // than 128 bytes before it looks at any of them.
    size_t got = std::fread(header, 1, sizeof header, file);
    int64_t length = -1;
    int marker = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    // Files under 769 bytes have no such position, and marker stays -1, which never matches the
    // marker value.
    if (length >= kTrailingPaletteSize && std::fseek(file, (long)(length - kTrailingPaletteSize), SEEK_SET) == 0)
        marker = std::fgetc(file);
    // Asked before fclose, which ends the use of the stream. Merely reaching the end of a short
    // file is not an error here; the header check reports that case with its own message.
    bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed || length < 0) {
        *error = "cannot read the file";
        return false;
    }
    return InspectPcxHeader(header, got, length, marker, out, error);
}

}  // namespace hostkit

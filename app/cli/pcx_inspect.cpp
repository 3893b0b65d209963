#include "pcx_inspect.h"

#include "file_kind.h"
#include "status.h"
#include "toolbox_control.h"

#include <cstring>

namespace cli {
namespace {

std::string BitsAndPlanes(int bits, int planes) {
    return std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " in " + std::to_string(planes) +
           (planes == 1 ? " plane" : " planes");
}

// The reason's words with the header's figures behind them.
std::string RefusalInWords(const FileHeader& h, const PcxKind& kind) {
    std::string words = PcxRefusalWords(kind.refusal);
    switch (kind.refusal) {
        case kRefusalNotPcx:
            return words + " (its first byte is " + std::to_string(h.manufacturer) + ", not " +
                   std::to_string(kPcxManufacturer) + ")";
        case kRefusalEmptyWindow:
            return words + " (" + std::to_string(kind.width) + " by " + std::to_string(kind.height) + " pixels)";
        case kRefusalUnsupportedKind: return words + " (" + BitsAndPlanes(h.bitsPerPixel, h.planeCount) + ")";
        case kRefusalScanlineTooLong:
            return words + " (" + std::to_string((int64_t)h.planeCount * h.bytesPerLine) + " bytes, at most " +
                   std::to_string(kPcxMaxScanline) + ")";
        default: return words;
    }
}

std::string KindInWords(const FileHeader& h, const PcxKind& kind) {
    std::string what;
    switch (kind.image.colorMode) {
        case kModeBitmap: what = "monochrome"; break;
        case kModeGray: what = "greyscale"; break;
        case kModeRGB: what = "24-bit colour"; break;
        default: what = std::to_string(kind.image.colorCount) + " colours"; break;
    }
    return what + ", " + BitsAndPlanes(h.bitsPerPixel, h.planeCount);
}

std::vector<std::string> LayoutWarnings(const FileHeader& h, const PcxKind& kind) {
    std::vector<std::string> warnings;
    const std::string bytesPerLine = std::to_string(h.bytesPerLine);
    if (h.bytesPerLine % 2 != 0) warnings.push_back("bytesPerLine is " + bytesPerLine + ", an odd number");
    if (h.bytesPerLine <= 0)
        warnings.push_back("bytesPerLine is " + bytesPerLine + ", not a usable length");
    else if (kind.bytesPerLine < kind.pixelBytes)
        warnings.push_back("bytesPerLine " + bytesPerLine + " is too short for " + std::to_string(kind.width) +
                           " pixels");
    if (h.xMin != 0 || h.yMin != 0)
        warnings.push_back("the image window starts at (" + std::to_string(h.xMin) + ", " + std::to_string(h.yMin) +
                           "), not (0, 0)");
    if (kind.dataEnd <= kind.dataOffset) warnings.push_back("the file holds no image data");
    return warnings;
}

void Describe(const FileHeader& h, const PcxKind& kind, PcxInspection* out) {
    out->fileLength = kind.fileLength;
    out->header = h;
    for (size_t i = 0; i < out->colorMap.size(); ++i) {
        const uint8_t* rgb = h.colorMap + 3 * i;
        out->colorMap[i] = {rgb[0], rgb[1], rgb[2]};
    }
    out->width = kind.width;
    out->height = kind.height;
    out->dataEnd = kind.fileLength;
    if (kind.refusal != kRefusalNone) {
        out->refusal = RefusalInWords(h, kind);
        return;
    }
    out->mode = static_cast<hostkit::ImageMode>(kind.image.colorMode);
    out->kind = KindInWords(h, kind);
    out->palette = kind.image.paletteSource;
    out->paletteColors = kind.image.paletteColors;
    out->dataOffset = kind.dataOffset;
    out->dataEnd = kind.dataEnd;
    out->paletteOffset = kind.paletteOffset;
    out->warnings = LayoutWarnings(h, kind);
}

// Inspects the open file behind ref and closes it.
bool InspectOpenFile(int16_t ref, PcxInspection* out, std::string* error) {
    FileHeader header;
    PcxTail tail;
    PcxKind kind;
    int16_t err = hostkit::ClassifyOpenFile(ref, &header, &tail, &kind);
    tb::CloseFile(ref);
    *out = PcxInspection{};
    if (err != 0) {
        *error = "cannot read the file";
        return false;
    }
    if (kind.refusal == kRefusalTooShort) {
        *error = std::string(PcxRefusalWords(kind.refusal)) + ": " + std::to_string(kind.fileLength) +
                 " bytes, the header alone needs " + std::to_string(kPcxHeaderSize);
        return false;
    }
    Describe(header, kind, out);
    return true;
}

}  // namespace

const char* PaletteSourceName(int source) {
    switch (source) {
        case kPaletteHeader: return "header";
        case kPaletteDefault: return "default";
        case kPaletteTrailing: return "trailing";
        default: return "none";
    }
}

bool InspectPcxFile(const std::string& path, PcxInspection* out, std::string* error) {
    OSErr err = 0;
    int posixErrno = 0;
    int16_t ref = tb::OpenFile(path, tb::OpenMode::Read, &err, &posixErrno);
    if (ref <= 0) {
        *error = std::string("cannot open: ") + (posixErrno ? std::strerror(posixErrno) : hostkit::DescribeCode(err).c_str());
        return false;
    }
    return InspectOpenFile(ref, out, error);
}

bool InspectPcxMemory(const uint8_t* data, size_t size, PcxInspection* out, std::string* error) {
    return InspectOpenFile(tb::OpenMemoryFile(data, size), out, error);
}

}  // namespace cli

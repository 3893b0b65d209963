/*
 * Turns a PCX file into a PcxInspection: figures taken from its header, and sentences for a person
 * to read. The three entry points differ only in how they come by a File Manager reference; each
 * hands it to InspectOpenFile, which classifies the file, walks its image data where that can tell
 * more, closes it and lets Describe fill the result. The walk's extent feeds both the refusal text
 * and the layout warnings. A refused header still counts as success, while false means the file
 * could not be opened or read, or is too short.
 */
#include "pcx_inspect.h"

#include "file_kind.h"
#include "status.h"
#include "toolbox_control.h"

#include <cstring>
#include <vector>

namespace cli {
namespace {

using DataExtent = PcxDataExtent;

// The callback PcxWalkData reads through; context points at the file reference. Meeting the end of
// the file counts as success, so a truncated file is not taken for a read error. The number of
// bytes that arrived stays in the local count.
int16_t ReadAt(void* context, int32_t offset, void* buffer, int32_t count) {
    int16_t ref = *static_cast<const int16_t*>(context);
    if (OSErr err = SetFPos(ref, fsFromStart, offset)) return err;
    OSErr err = FSRead(ref, &count, buffer);
    return err == eofErr ? (int16_t)noErr : err;
}

// Where the image data end, walked as the reader decodes them.
DataExtent FindDataExtent(int16_t ref, const PcxKind& kind) {
    DataExtent extent;
    // A walk that fails marks the extent incomplete, whatever it had filled in by then.
    // RefusalInWords then speaks of data cut short, and LayoutWarnings does not measure padding
    // from an end that was not reached.
    if (PcxWalkData(ReadAt, &ref, kind.fileLength, kind.dataOffset, kind.lineBytes, kind.height, kind.encoding,
                    &extent) != 0)
        extent.complete = 0;
    return extent;
}

// Indexed by colour number, 0 to 15, so the order matters: the brighter half starts at 8.
const char* const kCgaNames[16] = {"black",     "blue",          "green",     "cyan",       "red",         "magenta",
                                   "brown",     "light grey",    "dark grey", "light blue", "light green", "light cyan",
                                   "light red", "light magenta", "yellow",    "white"};

// The colours a header of CGA settings names, in words.
std::string CgaInWords(const FileHeader& h) {
    uint8_t n[4];
    PcxCgaColorNumbers(&h, n);
    // The intensity is read off the first palette colour, since numbers from 8 up are the bright
    // ones. Numbers 1, 10, 12, 14 give "background blue, palette light green, light red and yellow
    // (intensity on)".
    return std::string("CGA settings in the header: background ") + kCgaNames[n[0]] + ", palette " + kCgaNames[n[1]] +
           ", " + kCgaNames[n[2]] + " and " + kCgaNames[n[3]] + " (intensity " + (n[1] >= 8 ? "on" : "off") + ")";
}

std::string BitsAndPlanes(int bits, int planes) {
    return std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " in " + std::to_string(planes) +
           (planes == 1 ? " plane" : " planes");
}

// The reason's words with the header's figures behind them.
std::string RefusalInWords(const FileHeader& h, const PcxKind& kind, const DataExtent& data) {
    std::string words = PcxRefusalWords(kind.refusal);
    switch (kind.refusal) {
        case kRefusalNotPcx:
            return words + " (its first byte is " + std::to_string(h.manufacturer) + ", not " +
                   std::to_string(kPcxManufacturer) + ")";
        case kRefusalEmptyWindow:
            return words + " (" + std::to_string(kind.width) + " by " + std::to_string(kind.height) + " pixels)";
        case kRefusalWindowTooLarge:
            // Worked out afresh from the header in 32 bits, because the result can exceed a 16-bit
            // width: xMin 0 and xMax 32767 make 32768 pixels.
            return "the image is " + std::to_string((int32_t)h.xMax - h.xMin + 1) + " by " +
                   std::to_string((int32_t)h.yMax - h.yMin + 1) + " pixels; this reads at most 32767 in each direction";
        case kRefusalMissingPalette:
            // Only the walk can tell these two cases apart: data that stop short mean a truncated
            // file, while complete data with nothing usable after them mean the palette itself is
            // absent.
            if (!data.complete)
                return "the file ends early, at byte " + std::to_string(kind.fileLength) +
                       ", before its palette: the image data are cut short, and a 256-colour file keeps its "
                       "colours in the 769 bytes after them";
            return words + " (the image data end at byte " + std::to_string(data.end) + "; no palette record follows)";
        case kRefusalUnsupportedKind: return words + " (" + BitsAndPlanes(h.bitsPerPixel, h.planeCount) + ")";
        case kRefusalScanlineTooLong:
            return words + " (" + std::to_string((int64_t)h.planeCount * h.bytesPerLine) + " bytes, at most " +
                   std::to_string(kPcxMaxScanline) + ")";
        default: return words;
    }
}

std::string KindInWords(const FileHeader& h, const PcxKind& kind) {
    std::string what;
    // Alpha has no colour mode of its own: it is an RGB image with four channels. Three planes of
    // 8 bits read "24-bit colour, 8 bits in 3 planes".
    switch (kind.image.colorMode) {
        case kModeBitmap: what = "monochrome"; break;
        case kModeGray: what = "greyscale"; break;
        case kModeRGB: what = kind.image.channelCount == 4 ? "32-bit colour with alpha" : "24-bit colour"; break;
        default: what = std::to_string(kind.image.colorCount) + " colours"; break;
    }
    what += ", " + BitsAndPlanes(h.bitsPerPixel, h.planeCount);
    if (kind.image.paletteSource == kPaletteCga) what += "; " + CgaInWords(h);
    return what;
}

std::string Bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::vector<std::string> LayoutWarnings(const FileHeader& h, const PcxKind& kind, const DataExtent& data) {
    std::vector<std::string> warnings;
    const std::string bytesPerLine = std::to_string(h.bytesPerLine);
    // Compared with 0 rather than 1 because the remainder of a negative odd number is -1. Such a
    // value gets this warning and the next one.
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
    if (data.runsAcrossLines > 0)
        warnings.push_back(std::to_string(data.runsAcrossLines) +
                           (data.runsAcrossLines == 1 ? " run goes" : " runs go") +
                           " on past the end of a scanline; carried into the next one");
    if (kind.paletteOffset != kPcxNoPalette) {
        const std::string at = std::to_string(kind.paletteOffset);
        // A record found by searching after the data gets its own warning, which already gives the
        // trailing bytes, so the plain padding warning is left to the other places.
        if (kind.palettePlace == kPaletteAfterData)
            warnings.push_back("no palette record lies within " + Bytes(kPcxPaddingMax) +
                               " of the end: the first after the image data is used, at byte " + at + ", with " +
                               Bytes(kind.paletteTrailer) + " after it");
        else if (kind.paletteTrailer > 0)
            warnings.push_back("the palette is found at byte " + at + ", not at the end: padding of " +
                               Bytes(kind.paletteTrailer) + " follows it");
        // Needs a completed walk, or data.end would not be where the data stop. With data ending
        // at byte 5000 and the palette at 5010, the warning speaks of 10 bytes.
        if (data.complete && data.end < kind.paletteOffset)
            warnings.push_back("padding of " + Bytes(kind.paletteOffset - data.end) +
                               " lies between the image data (ending at byte " + std::to_string(data.end) +
                               ") and the palette");
    }
    return warnings;
}

// Expects a freshly reset *out: a refused file returns early, and its mode, kind, palette and
// warnings keep their defaults.
void Describe(const FileHeader& h, const PcxKind& kind, const DataExtent& data, PcxInspection* out) {
    out->fileLength = kind.fileLength;
    out->header = h;
    for (size_t i = 0; i < out->colorMap.size(); ++i) {
        // Three bytes to an entry: entry 5 is made of bytes 15, 16 and 17.
        const uint8_t* rgb = h.colorMap + 3 * i;
        out->colorMap[i] = {rgb[0], rgb[1], rgb[2]};
    }
    out->width = kind.width;
    out->height = kind.height;
    // Stands for refused files, whose data section is shown running to the end of the file; an
    // accepted file gets the classifier's value below.
    out->dataEnd = kind.fileLength;
    if (kind.refusal != kRefusalNone) {
        out->refusal = RefusalInWords(h, kind, data);
        return;
    }
    // The cast relies on hostkit::ImageMode numbering its modes as the classifier does. RGBA is
    // picked by channel count, as in KindInWords.
    out->mode =
        kind.image.channelCount == 4 ? hostkit::ImageMode::RGBA : static_cast<hostkit::ImageMode>(kind.image.colorMode);
    out->kind = KindInWords(h, kind);
    out->palette = kind.image.paletteSource;
    out->paletteColors = kind.image.paletteColors;
    out->dataOffset = kind.dataOffset;
    out->dataEnd = kind.dataEnd;
    out->paletteOffset = kind.paletteOffset;
    if (kind.paletteOffset != kPcxNoPalette) out->palettePlace = PalettePlaceName(kind.palettePlace);
    out->warnings = LayoutWarnings(h, kind, data);
}

// Inspects the open file behind ref and closes it.
bool InspectOpenFile(int16_t ref, PcxInspection* out, std::string* error) {
    FileHeader header;
    PcxTail tail;
    PcxKind kind;
    int16_t err = hostkit::ClassifyOpenFile(ref, &header, &tail, &kind);
    // Where the data end tells a cut-short 256-colour file from a damaged
    // one, and padding before a palette.
    DataExtent data{};
    bool paletted8 = header.bitsPerPixel == 8 && header.planeCount == 1;
    // Every readable file is walked too, to tell runs that cross scanlines.
    if (err == 0 && (kind.refusal == kRefusalNone || (paletted8 && kind.refusal == kRefusalMissingPalette))) {
        // The walk works on a copy, so the values filled in for it do not reach Describe.
        PcxKind layout = kind;
        if (kind.refusal == kRefusalMissingPalette) {
            layout.dataOffset = kPcxHeaderSize;
            // With a single plane, a scanline is bytesPerLine long. A negative length becomes 0
            // first, since the unsigned cast would turn -2 into 4294967294.
            layout.lineBytes = (uint32_t)(header.bytesPerLine > 0 ? header.bytesPerLine : 0);
            layout.encoding = header.encoding;
        }
        data = FindDataExtent(ref, layout);
    }
    // Closed before any return, so failures release the reference too. The reset that follows
    // leaves a failed inspection with default values instead of an earlier file's.
    tb::CloseFile(ref);
    *out = PcxInspection{};
    if (err != 0) {
        *error = "cannot read the file";
        return false;
    }
    // The one refusal reported as a failure: without a whole header there are no fields to
    // describe.
    if (kind.refusal == kRefusalTooShort) {
        *error = std::string(PcxRefusalWords(kind.refusal)) + ": " + std::to_string(kind.fileLength) +
                 " bytes, the header alone needs " + std::to_string(kPcxHeaderSize);
        return false;
    }
    Describe(header, kind, data, out);
    return true;
}

}  // namespace

const char* PalettePlaceName(int place) {
    switch (place) {
        case kPaletteAtEnd: return "at the end";
        case kPaletteBeforePadding: return "before padding at the end";
        default: return "after the image data";
    }
}

const char* PaletteSourceName(int source) {
    switch (source) {
        case kPaletteHeader: return "header";
        case kPaletteDefault: return "default";
        case kPaletteTrailing: return "trailing";
        case kPaletteCga: return "CGA codes";
        default: return "none";
    }
}

bool InspectPcxFile(const std::string& path, PcxInspection* out, std::string* error) {
    OSErr err = 0;
    int posixErrno = 0;
    int16_t ref = tb::OpenFile(path, tb::OpenMode::Read, &err, &posixErrno);
    // Only a positive reference is an open file. The system's errno text is preferred, with the
    // File Manager code described when errno is 0.
    if (ref <= 0) {
        *error = std::string("cannot open: ") +
                 (posixErrno ? std::strerror(posixErrno) : hostkit::DescribeCode(err).c_str());
        return false;
    }
    return InspectOpenFile(ref, out, error);
}

// The reference is used up even when this returns false, so the caller must not close it again.
bool InspectPcxOpenFile(int16_t ref, PcxInspection* out, std::string* error) {
    return InspectOpenFile(ref, out, error);
}

// The memory file's reference is closed by InspectOpenFile like any other, which leaves nothing to
// release here.
bool InspectPcxMemory(const uint8_t* data, size_t size, PcxInspection* out, std::string* error) {
    return InspectOpenFile(tb::OpenMemoryFile(data, size), out, error);
}

}  // namespace cli

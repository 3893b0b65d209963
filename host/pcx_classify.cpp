#include "pcx_classify.h"

#include <string.h>

namespace {

// A kind of file the module reads, by its header's bits per pixel and
// planes. Two- and four-bit pixels come in one plane only: with more, the
// planes would be read as pixels.
struct KindRule {
    int8_t bits;
    int8_t planes;
    int16_t pixelFormat;
    int16_t colorMode;
    int16_t colorCount;    // values a pixel takes; 0 for bitmap and RGB
    bool trailingMayHold;  // a file of version 5 or later may keep its colours at the end
    bool trailingNeeded;   // and must: 256 colours do not fit the header
};

constexpr KindRule kRules[] = {
    {1, 1, kFormatMono, kModeBitmap, 0, false, false},
    {1, 2, kFormat2Plane, kModeIndexed, 4, false, false},
    {1, 3, kFormat3Plane, kModeIndexed, 8, false, false},
    {1, 4, kFormat4Plane, kModeIndexed, 16, false, false},
    {2, 1, kFormat2Bit, kModeIndexed, 4, true, false},
    {4, 1, kFormat4Bit, kModeIndexed, 16, true, false},
    {8, 1, kFormat8Bit, kModeIndexed, 256, true, true},
    {8, 3, kFormatRGB, kModeRGB, 0, false, false},
};

// Paletted 8-bit files that say paletteInfo 2 are greyscale.
constexpr uint16_t kGrayPaletteInfo = 2;
// Header and built-in palettes hold this many colours.
constexpr int16_t kHeaderColors = 16;

const KindRule* RuleOf(const FileHeader* h) {
    for (const KindRule& rule : kRules) {
        if (rule.bits == h->bitsPerPixel && rule.planes == h->planeCount) return &rule;
    }
    return nullptr;
}

uint16_t Word(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

int16_t WindowSize(uint16_t low, uint16_t high) { return (int16_t)(uint16_t)(high - low + 1); }

// Where the record would start, or kPcxNoPalette when the file is too short
// to hold one after its header.
int32_t RecordOffset(int32_t fileLength) {
    int32_t offset = fileLength - kPcxPaletteRecordSize;
    return offset >= kPcxHeaderSize ? offset : kPcxNoPalette;
}

bool MayUseTrailing(const FileHeader* h, const KindRule* rule) {
    return h->manufacturer == kPcxManufacturer && rule != nullptr && rule->trailingMayHold && h->version >= 5;
}

bool RecordPresent(const PcxTail* tail, int32_t fileLength) {
    int32_t offset = RecordOffset(fileLength);
    return offset != kPcxNoPalette && tail->offset == offset && tail->size >= kPcxPaletteRecordSize &&
           tail->bytes[0] == kPcxPaletteMarker;
}

// Chooses where the colours come from; false when the kind needs a
// trailing record the file does not have.
bool ChoosePalette(const FileHeader* h, const KindRule& rule, const PcxTail* tail, int32_t fileLength,
                   PcxKind* kind) {
    PcxImageKind& image = kind->image;
    if (rule.colorCount == 0) {
        image.paletteSource = kPaletteNone;
        return true;
    }
    if (MayUseTrailing(h, &rule)) {
        if (RecordPresent(tail, fileLength)) {
            image.paletteSource = kPaletteTrailing;
            image.paletteColors = 256;
            kind->paletteOffset = tail->offset;
            return true;
        }
        if (rule.trailingNeeded) return false;
    }
    // Sixteen colours fit the header, and writers such as netpbm's put them
    // only there.
    image.paletteSource = h->version == 3 ? kPaletteDefault : kPaletteHeader;
    image.paletteColors = rule.colorCount < kHeaderColors ? rule.colorCount : kHeaderColors;
    return true;
}

}  // namespace

extern "C" {

void PcxParseHeader(const uint8_t bytes[kPcxHeaderSize], FileHeader* h) {
    h->manufacturer = bytes[0];
    h->version = (int8_t)bytes[1];
    h->encoding = bytes[2];
    h->bitsPerPixel = (int8_t)bytes[3];
    h->xMin = Word(bytes + 4);
    h->yMin = Word(bytes + 6);
    h->xMax = Word(bytes + 8);
    h->yMax = Word(bytes + 10);
    h->hDpi = Word(bytes + 12);
    h->vDpi = Word(bytes + 14);
    memcpy(h->colorMap, bytes + 16, sizeof h->colorMap);
    h->reserved = bytes[64];
    h->planeCount = (int8_t)bytes[65];
    h->bytesPerLine = (int16_t)Word(bytes + 66);
    h->paletteInfo = Word(bytes + 68);
    h->hScreenSize = Word(bytes + 70);
    h->vScreenSize = Word(bytes + 72);
    memcpy(h->filler, bytes + 74, sizeof h->filler);
}

int32_t PcxTailWanted(const FileHeader* h, int32_t fileLength, int32_t* offset) {
    *offset = RecordOffset(fileLength);
    if (*offset == kPcxNoPalette || !MayUseTrailing(h, RuleOf(h))) return 0;
    return kPcxPaletteRecordSize;
}

int PcxScanlineReadable(int32_t planes, int32_t bytesPerLine) {
    return bytesPerLine >= 0 && bytesPerLine <= INT16_MAX && (int64_t)planes * bytesPerLine <= kPcxMaxScanline;
}

void PcxClassify(const FileHeader* h, int32_t fileLength, const PcxTail* tail, PcxKind* kind) {
    memset(kind, 0, sizeof *kind);
    kind->paletteOffset = kPcxNoPalette;
    kind->fileLength = fileLength;
    kind->width = WindowSize(h->xMin, h->xMax);
    kind->height = WindowSize(h->yMin, h->yMax);
    const KindRule* rule = RuleOf(h);
    if (fileLength < kPcxHeaderSize) {
        kind->refusal = kRefusalTooShort;
    } else if (h->manufacturer != kPcxManufacturer) {
        kind->refusal = kRefusalNotPcx;
    } else if (fileLength == kPcxHeaderSize) {
        kind->refusal = kRefusalNoImageData;
    } else if (kind->width <= 0 || kind->height <= 0) {
        kind->refusal = kRefusalEmptyWindow;
    } else if (rule == nullptr) {
        kind->refusal = kRefusalUnsupportedKind;
    } else if (!ChoosePalette(h, *rule, tail, fileLength, kind)) {
        kind->refusal = kRefusalMissingPalette;
    } else if (!PcxScanlineReadable(rule->planes, h->bytesPerLine)) {
        kind->refusal = kRefusalScanlineTooLong;
    }
    if (kind->refusal != kRefusalNone) return;

    bool gray = rule->pixelFormat == kFormat8Bit && h->paletteInfo == kGrayPaletteInfo;
    kind->image.colorMode = gray ? (int16_t)kModeGray : rule->colorMode;
    kind->image.colorCount = rule->colorCount;
    kind->pixelFormat = rule->pixelFormat;
    kind->encoding = h->encoding;
    kind->planes = rule->planes;
    kind->bytesPerLine = (uint32_t)h->bytesPerLine;
    kind->lineBytes = (uint32_t)rule->planes * kind->bytesPerLine;
    kind->pixelBytes = ((uint32_t)kind->width * (uint32_t)rule->bits + 7) / 8;
    kind->dataOffset = kPcxHeaderSize;
    kind->dataEnd = kind->paletteOffset != kPcxNoPalette ? kind->paletteOffset : fileLength;
}

const uint8_t* PcxTrailingColors(const PcxKind* kind, const PcxTail* tail) {
    if (kind->refusal != kRefusalNone || kind->image.paletteSource != kPaletteTrailing) return nullptr;
    return tail->bytes + (kind->paletteOffset - tail->offset) + 1;
}

int16_t PcxReadAndClassify(PcxReadAt read, void* context, int32_t fileLength, FileHeader* header, PcxTail* tail,
                           PcxKind* kind) {
    uint8_t bytes[kPcxHeaderSize] = {};
    // A file shorter than a header is refused unread.
    if (fileLength >= kPcxHeaderSize) {
        if (int16_t err = read(context, 0, bytes, kPcxHeaderSize)) return err;
    }
    PcxParseHeader(bytes, header);
    tail->size = PcxTailWanted(header, fileLength, &tail->offset);
    if (tail->size > 0) {
        if (int16_t err = read(context, tail->offset, tail->bytes, tail->size)) return err;
    }
    PcxClassify(header, fileLength, tail, kind);
    return 0;
}

}  // extern "C"

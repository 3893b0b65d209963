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
    int16_t channelCount;  // of the image the host receives
    bool trailingMayHold;  // a file of version 5 or later may keep its colours at the end
    bool trailingNeeded;   // and must: 256 colours do not fit the header
};

// clang-format off
constexpr KindRule kRules[] = {
    {1, 1, kFormatMono, kModeBitmap, 0, 1, false, false},
    {1, 2, kFormat2Plane, kModeIndexed, 4, 1, false, false},
    {1, 3, kFormat3Plane, kModeIndexed, 8, 1, false, false},
    {1, 4, kFormat4Plane, kModeIndexed, 16, 1, false, false},
    {2, 1, kFormat2Bit, kModeIndexed, 4, 1, true, false},
    {4, 1, kFormat4Bit, kModeIndexed, 16, 1, true, false},
    {8, 1, kFormat8Bit, kModeIndexed, 256, 1, true, true},
    {8, 3, kFormatRGB, kModeRGB, 0, 3, false, false},
    // As ImageMagick writes images with alpha: the fourth plane is alpha.
    {8, 4, kFormatRGBA, kModeRGB, 0, 4, false, false},
};
// clang-format on

// 8-bit files whose trailing record is the grey ramp (entry i = i, i, i)
// are greyscale, whatever paletteInfo says: writers disagree on that field
// (Pillow and FFmpeg write 1 for grey, a well-known game engine 2 for
// colour). Without a record, paletteInfo 2 still says grey.
constexpr uint16_t kGrayPaletteInfo = 2;

bool IsGrayRamp(const uint8_t* colors) {
    for (int i = 0; i < 256; i++) {
        const uint8_t* c = colors + 3 * i;
        if (c[0] != i || c[1] != i || c[2] != i) return false;
    }
    return true;
}

// ---- CGA colour codes
//
// A DOS paint program saving a four-colour CGA screen writes the card's
// settings where other writers put colours: the background colour number,
// one of the CGA's 16 colours, in the high four bits of byte 16 (the red of
// entry 0, repeated in its green and blue), and the foreground palette and
// its intensity in byte 19 (the red of entry 1); the rest of the colour map
// is whatever was in memory. In the pictures such a program made to show
// each setting, bit 2 of byte 19 chooses green, red and yellow over cyan,
// magenta and white, and bit 4 turns the intensity off. Writers of true
// colours (netpbm's ppmtopcx -packed) leave the entries past the fourth
// zero, which tells their files apart.
constexpr uint8_t kCgaColors[16][3] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};
constexpr uint8_t kCgaGreenRedYellow = 0x04;
constexpr uint8_t kCgaIntensityOff = 0x10;
constexpr int kCgaBright = 8;                                 // a bright colour's number is its dim one's plus 8
constexpr int kCgaForeground[2][3] = {{3, 5, 7}, {2, 4, 6}};  // cyan, magenta, grey; green, red, brown
constexpr size_t kCgaEntries = 4;

bool HoldsCgaCodes(const FileHeader* h) {
    const uint8_t* map = h->colorMap;
    if (h->bitsPerPixel != 2 || h->version == 3 || map[0] != map[1] || map[1] != map[2]) return false;
    for (size_t i = 3 * kCgaEntries; i < sizeof h->colorMap; i++) {
        if (map[i] != 0) return true;
    }
    return false;
}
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

// Bytes DOS programs pad files with: the end-of-file mark, or zeros.
bool IsPadding(uint8_t b) { return b == 0x1A || b == 0; }

// The offset of the trailing record: at the very end of the file, or else
// followed by padding, as far back as the tail reaches, or the one found
// after the data when the tail holds that; kPcxNoPalette when there is none.
// *trailer: the bytes after the record. Behind padding, a marker byte could
// also be one of the record's own colours, which zeros after it would pass
// for padding too: the marker furthest back is the record's.
int32_t FindRecord(const PcxTail* tail, int32_t fileLength, int32_t* trailer, int16_t* place) {
    *trailer = 0;
    if (tail->afterData) {
        if (tail->size < kPcxPaletteRecordSize || tail->offset < kPcxHeaderSize ||
            tail->offset > fileLength - kPcxPaletteRecordSize || tail->bytes[0] != kPcxPaletteMarker)
            return kPcxNoPalette;
        *place = kPaletteAfterData;
        *trailer = fileLength - (tail->offset + kPcxPaletteRecordSize);
        return tail->offset;
    }
    int32_t atEnd = RecordOffset(fileLength);
    if (atEnd == kPcxNoPalette || tail->size < kPcxPaletteRecordSize) return kPcxNoPalette;
    if (tail->bytes[atEnd - tail->offset] == kPcxPaletteMarker) {
        *place = kPaletteAtEnd;
        return atEnd;
    }
    int32_t lowest = tail->offset > kPcxHeaderSize ? tail->offset : kPcxHeaderSize;
    int32_t found = kPcxNoPalette;
    // A record that ends at `end` has only padding after it.
    for (int32_t end = fileLength; end - kPcxPaletteRecordSize >= lowest; end--) {
        if (!IsPadding(tail->bytes[end - 1 - tail->offset])) break;
        int32_t start = end - 1 - kPcxPaletteRecordSize;
        if (start >= lowest && tail->bytes[start - tail->offset] == kPcxPaletteMarker) found = start;
    }
    if (found != kPcxNoPalette) {
        *trailer = fileLength - (found + kPcxPaletteRecordSize);
        *place = kPaletteBeforePadding;
    }
    return found;
}

// Chooses where the colours come from; false when the kind needs a
// trailing record the file does not have.
bool ChoosePalette(const FileHeader* h, const KindRule& rule, const PcxTail* tail, int32_t fileLength, PcxKind* kind) {
    PcxImageKind& image = kind->image;
    if (rule.colorCount == 0) {
        image.paletteSource = kPaletteNone;
        return true;
    }
    if (MayUseTrailing(h, &rule)) {
        int32_t record = FindRecord(tail, fileLength, &kind->paletteTrailer, &kind->palettePlace);
        if (record != kPcxNoPalette) {
            image.paletteSource = kPaletteTrailing;
            image.paletteColors = 256;
            kind->paletteOffset = record;
            return true;
        }
        if (rule.trailingNeeded) return false;
    }
    if (HoldsCgaCodes(h)) {
        image.paletteSource = kPaletteCga;
        image.paletteColors = (int16_t)kCgaEntries;
        return true;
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
    // As far back as padding may reach, but never into the header.
    int32_t from = fileLength - kPcxTailMax;
    *offset = from > kPcxHeaderSize ? from : kPcxHeaderSize;
    return fileLength - *offset;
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
    } else if (h->encoding > 1) {
        kind->refusal = kRefusalUnknownEncoding;
    } else if (kind->width <= 0 || kind->height <= 0) {
        // Past 32767 the 16-bit count turns negative or zero: such a window
        // is not empty but too large.
        bool tooLarge = (int32_t)h->xMax - h->xMin + 1 > INT16_MAX || (int32_t)h->yMax - h->yMin + 1 > INT16_MAX;
        kind->refusal = tooLarge ? kRefusalWindowTooLarge : kRefusalEmptyWindow;
    } else if (rule == nullptr) {
        kind->refusal = kRefusalUnsupportedKind;
    } else if (!ChoosePalette(h, *rule, tail, fileLength, kind)) {
        kind->refusal = kRefusalMissingPalette;
    } else if (!PcxScanlineReadable(rule->planes, h->bytesPerLine)) {
        kind->refusal = kRefusalScanlineTooLong;
    }
    if (kind->refusal != kRefusalNone) return;

    bool gray = false;
    if (rule->pixelFormat == kFormat8Bit) {
        const uint8_t* record = PcxTrailingColors(kind, tail);
        gray = record != nullptr ? IsGrayRamp(record) : h->paletteInfo == kGrayPaletteInfo;
    }
    kind->image.colorMode = gray ? (int16_t)kModeGray : rule->colorMode;
    kind->image.channelCount = rule->channelCount;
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

void PcxCgaColorNumbers(const FileHeader* h, uint8_t numbers[4]) {
    const uint8_t select = h->colorMap[3];
    const int* foreground = kCgaForeground[(select & kCgaGreenRedYellow) ? 1 : 0];
    const int bright = (select & kCgaIntensityOff) ? 0 : kCgaBright;
    numbers[0] = (uint8_t)(h->colorMap[0] >> 4);
    for (int i = 0; i < 3; i++) numbers[i + 1] = (uint8_t)(foreground[i] + bright);
}

void PcxCgaColors(const FileHeader* h, uint8_t colors[4][3]) {
    uint8_t numbers[4];
    PcxCgaColorNumbers(h, numbers);
    for (int i = 0; i < 4; i++) memcpy(colors[i], kCgaColors[numbers[i]], 3);
}

const uint8_t* PcxTrailingColors(const PcxKind* kind, const PcxTail* tail) {
    if (kind->refusal != kRefusalNone || kind->image.paletteSource != kPaletteTrailing) return nullptr;
    return tail->bytes + (kind->paletteOffset - tail->offset) + 1;
}

int16_t PcxWalkData(PcxReadAt read, void* context, int32_t fileLength, int32_t dataOffset, uint32_t lineBytes,
                    int32_t height, int encoding, PcxDataExtent* extent) {
    memset(extent, 0, sizeof *extent);
    extent->end = dataOffset;
    const uint64_t wanted = (uint64_t)lineBytes * (uint64_t)(height > 0 ? height : 0);
    const bool raw = encoding == 0;
    // Reads of some size: the walk of a big file is mostly the calls
    // otherwise (and small enough for the browser build's stack).
    uint8_t buffer[8192];
    uint64_t decoded = 0;
    uint64_t lineEnd = lineBytes;  // the end of the scanline being decoded
    int runLength = -1;            // a count byte read, its value byte not yet
    int64_t across = 0;            // runs that go on into the next scanline
    for (int32_t at = dataOffset; decoded < wanted && at < fileLength;) {
        int32_t count = fileLength - at < (int32_t)sizeof buffer ? fileLength - at : (int32_t)sizeof buffer;
        if (int16_t err = read(context, at, buffer, count)) return err;
        at += count;
        if (raw) {
            const uint64_t take = wanted - decoded < (uint64_t)count ? wanted - decoded : (uint64_t)count;
            decoded += take;
            extent->end += (int32_t)take;
            continue;
        }
        // With as few branches on the bytes as may be, as they follow no
        // pattern in photo-like data: a value byte adds its run, a code
        // byte nothing, any other byte one.
        int32_t i = 0;
        for (; i < count && decoded < wanted; i++) {
            const uint32_t b = buffer[i];
            const bool value = runLength >= 0;
            const bool code = !value && (b & 0xC0) == 0xC0;
            // Runs past a scanline's end are carried into the next one
            // (past the last one they are dropped), as the reader does.
            const uint64_t run = value ? (uint64_t)runLength : 0;
            across += (int64_t)(value && decoded + run > lineEnd && lineEnd < wanted);
            decoded += value ? run : (uint64_t)!code;
            runLength = code ? (int)(b & 0x3F) : -1;
            if (decoded >= lineEnd) lineEnd = (decoded / lineBytes + 1) * lineBytes;
        }
        extent->end += i;
    }
    extent->runsAcrossLines = across;
    extent->complete = decoded >= wanted;
    return 0;
}

int16_t PcxFindRecordAfterData(PcxReadAt read, void* context, int32_t fileLength, const FileHeader* h, PcxTail* tail,
                               int* found) {
    *found = 0;
    const KindRule* rule = RuleOf(h);
    if (!MayUseTrailing(h, rule) || !rule->trailingNeeded || h->bytesPerLine <= 0) return 0;
    PcxDataExtent data;
    int16_t err =
        PcxWalkData(read, context, fileLength, kPcxHeaderSize, (uint32_t)rule->planes * (uint32_t)h->bytesPerLine,
                    WindowSize(h->yMin, h->yMax), h->encoding, &data);
    // Data cut short have no record after them: the file ends early.
    if (err != 0 || !data.complete) return err;
    uint8_t buffer[1024];
    const int32_t last = fileLength - kPcxPaletteRecordSize;  // the last offset a record may start at
    for (int32_t at = data.end; at <= last;) {
        int32_t count = last + 1 - at < (int32_t)sizeof buffer ? last + 1 - at : (int32_t)sizeof buffer;
        if ((err = read(context, at, buffer, count))) return err;
        const uint8_t* marker = (const uint8_t*)memchr(buffer, kPcxPaletteMarker, (size_t)count);
        if (marker != nullptr) {
            tail->offset = at + (int32_t)(marker - buffer);
            tail->size = kPcxPaletteRecordSize;
            tail->afterData = 1;
            if ((err = read(context, tail->offset, tail->bytes, tail->size))) return err;
            *found = 1;
            return 0;
        }
        at += count;
    }
    return 0;
}

int16_t PcxReadAndClassify(PcxReadAt read, void* context, int32_t fileLength, FileHeader* header, PcxTail* tail,
                           PcxKind* kind) {
    uint8_t bytes[kPcxHeaderSize] = {};
    // A file shorter than a header is refused unread.
    if (fileLength >= kPcxHeaderSize) {
        if (int16_t err = read(context, 0, bytes, kPcxHeaderSize)) return err;
    }
    PcxParseHeader(bytes, header);
    tail->afterData = 0;
    tail->size = PcxTailWanted(header, fileLength, &tail->offset);
    if (tail->size > 0) {
        if (int16_t err = read(context, tail->offset, tail->bytes, tail->size)) return err;
    }
    PcxClassify(header, fileLength, tail, kind);
    if (kind->refusal == kRefusalMissingPalette) {
        // No record near the end: the first after the data, as some readers
        // look for it.
        int found = 0;
        if (int16_t err = PcxFindRecordAfterData(read, context, fileLength, header, tail, &found)) return err;
        if (found) PcxClassify(header, fileLength, tail, kind);
    }
    return 0;
}

}  // extern "C"

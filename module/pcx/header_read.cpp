// The header reader: measures the file, maps its sections, reads the 128-byte
// header field by field, refuses what the module cannot read, and hands the
// image's size, resolution and colours to the host.
#include "pcx.h"

namespace {

// Reads the header fields in file order, each with one primitive call;
// false (with kErrCannotRead) when a field cannot be read or refuses the
// file. The image size goes to the host as soon as it is known.
bool ReadHeaderFields(GlobalData* g, FileHeader* h) {
    HostParamBlock* host = g->host;
    auto failed = [g]() {
        if (g->result == 0) return false;
        g->result = kErrCannotRead;
        return true;
    };

    h->manufacturer = readBYTE(g);
    if (failed()) return false;
    if (h->manufacturer != kPcxManufacturer) {
        g->result = kErrCannotRead;
        return false;
    }
    h->version = (int8_t)readBYTE(g);
    if (failed()) return false;
    h->encoding = readBYTE(g);
    if (failed()) return false;
    h->bitsPerPixel = (int8_t)readBYTE(g);
    if (failed()) return false;

    h->xMin = readWORD(g);
    if (failed()) return false;
    h->yMin = readWORD(g);
    if (failed()) return false;
    h->xMax = readWORD(g);
    if (failed()) return false;
    h->yMax = readWORD(g);
    if (failed()) return false;

    // Both sizes are stored before either is tested.
    host->imageColumns = (int16_t)(uint16_t)(h->xMax - h->xMin + 1);
    host->imageRows = (int16_t)(uint16_t)(h->yMax - h->yMin + 1);
    if (host->imageColumns <= 0 || host->imageRows <= 0) {
        g->result = kErrCannotRead;
        return false;
    }

    h->hDpi = readWORD(g);
    if (failed()) return false;
    host->resolutionH = (int32_t)((uint32_t)h->hDpi << 16);
    h->vDpi = readWORD(g);
    if (failed()) return false;
    host->resolutionV = (int32_t)((uint32_t)h->vDpi << 16);

    readCount(g, h->colorMap, (int32_t)sizeof(h->colorMap));
    if (failed()) return false;
    h->reserved = readBYTE(g);
    if (failed()) return false;
    h->planeCount = (int8_t)readBYTE(g);
    if (failed()) return false;

    h->bytesPerLine = (int16_t)readWORD(g);
    if (failed()) return false;
    h->paletteInfo = readWORD(g);
    if (failed()) return false;
    h->hScreenSize = readWORD(g);
    if (failed()) return false;
    h->vScreenSize = readWORD(g);
    if (failed()) return false;
    readCount(g, h->filler, (int32_t)sizeof(h->filler));
    if (failed()) return false;
    return true;
}

// Marks the file as having no trailing palette.
void NoTrailingPalette(GlobalData* g) {
    FileMap* map = FileMapOf(g);
    map->paletteOffset = ~map->fileLength;
}

// Tries the trailing palette record. ReadColorTable releases the revert
// handle, which is taken again here so that the FileMap stays put.
bool TrailingPaletteRead(GlobalData* g) {
    bool ok = ReadColorTable(g) == 0;
    HLock(g->host->revertInfo);
    if (ok) g->dataLeft -= kPaletteRecordSize;
    return ok;
}

// Chooses the colours for the header's kind, or refuses it. Returns false
// with kErrCannotRead when the kind is refused.
bool ChooseColors(GlobalData* g, const FileHeader* h) {
    int8_t bits = h->bitsPerPixel;
    int8_t planes = h->planeCount;
    bool trailing = h->version >= 5;

    switch (bits) {
        case 1:
            if (planes >= 5) break;
            // A single plane is black and white: the host's tables stay.
            if (planes != 1) GetColorTable(g, h);
            NoTrailingPalette(g);
            return true;
        case 2:
            if (trailing && TrailingPaletteRead(g)) {
                FitColorTable(g, PixelValueCount(bits, 1));
                return true;
            }
            // No readable record: the header's colours will do. This also
            // wipes the code the failed palette read left.
            GetColorTable(g, h);
            NoTrailingPalette(g);
            return true;
        case 4:
        case 8:
            if (planes == 3) {
                NoTrailingPalette(g);
                return true;
            }
            if (planes != 1) break;
            if (!trailing) {
                GetColorTable(g, h);
                NoTrailingPalette(g);
                return true;
            }
            if (TrailingPaletteRead(g)) {
                FitColorTable(g, PixelValueCount(bits, planes));
                return true;
            }
            // Sixteen colours fit the header, and writers such as netpbm's
            // put them only there; 256 colours cannot, so without the record
            // the file is refused.
            if (bits != 4) break;
            GetColorTable(g, h);
            NoTrailingPalette(g);
            return true;
        default:
            break;
    }
    g->result = kErrCannotRead;
    return false;
}

}  // namespace

extern "C" {

int16_t ReadHeader(GlobalData* g) {
    HostParamBlock* host = g->host;
    HLock(host->revertInfo);

    FileMap* map = FileMapOf(g);
    g->result = GetEOF(FileRefOf(g), &map->fileLength);
    if (g->result == 0 && (uint32_t)map->fileLength <= kHeaderSize) g->result = kErrCannotRead;
    if (g->result == 0) {
        g->dataLeft = (uint32_t)map->fileLength;
        map->headerOffset = 0;
        map->dataOffset = kHeaderSize;
        map->paletteOffset = map->fileLength - kPaletteRecordSize;
        g->result = SetFPos(FileRefOf(g), fsFromStart, 0);
    }

    FileHeader header = {};
    if (g->result == 0 && ReadHeaderFields(g, &header) && ChooseColors(g, &header)) {
        g->bitsPerPixel = header.bitsPerPixel;
        g->planeCount = header.planeCount;
        g->lineBytes = (uint32_t)(int32_t)header.bytesPerLine;
        g->paletteInfo = (int16_t)header.paletteInfo;
    }

    HUnlock(host->revertInfo);
    return g->result;
}

}  // extern "C"

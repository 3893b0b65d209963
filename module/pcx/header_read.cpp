// The header reader: measures the file, reads its header and the end bytes
// the classifier asks for, refuses what the module cannot read, maps the
// file's sections, and hands the image's size, resolution and colours to the
// host.
#include "pcx.h"

namespace {

// The classifier's reads, through the file primitives.
int16_t ReadAt(void* context, int32_t offset, void* buffer, int32_t count) {
    GlobalData* g = static_cast<GlobalData*>(context);
    g->result = SetFPos(FileRefOf(g), fsFromStart, offset);
    if (g->result == 0) readCount(g, buffer, count);
    return g->result;
}

// The colours of the kind into the host's tables.
void LoadColors(GlobalData* g, const FileHeader* header, const PcxKind* kind, const PcxTail* tail) {
    switch (kind->image.paletteSource) {
        case kPaletteHeader:
        case kPaletteDefault:
        case kPaletteCga: GetColorTable(g, header, &kind->image); break;
        case kPaletteTrailing:
            ReadColorTable(g, PcxTrailingColors(kind, tail));
            FitColorTable(g, kind->image.colorCount);
            break;
        default:
            // Bitmap and RGB images: the host's tables stay.
            break;
    }
}

}  // namespace

extern "C" {

int16_t ReadHeader(GlobalData* g, PcxKind* kind) {
    HostParamBlock* host = g->host;
    g->refusal = kRefusalNone;
    int32_t fileLength = 0;
    g->result = GetEOF(FileRefOf(g), &fileLength);
    if (g->result != 0) return g->result;

    FileHeader header;
    PcxTail tail;
    if (PcxReadAndClassify(ReadAt, g, fileLength, &header, &tail, kind) != 0) return g->result;

    // The size goes to the host even when the window refuses the file.
    host->imageColumns = kind->width;
    host->imageRows = kind->height;
    host->resolutionH = (int32_t)((uint32_t)header.hDpi << 16);
    host->resolutionV = (int32_t)((uint32_t)header.vDpi << 16);
    if (kind->refusal != kRefusalNone) {
        g->refusal = kind->refusal;
        g->result = kErrCannotRead;
        return g->result;
    }

    FileMap* map = FileMapOf(g);
    map->fileLength = fileLength;
    map->headerOffset = 0;
    map->dataOffset = kind->dataOffset;
    map->paletteOffset = kind->paletteOffset;
    g->dataLeft = (uint32_t)(kind->dataEnd - kind->dataOffset);
    g->encoding = header.encoding;
    LoadColors(g, &header, kind, &tail);
    return g->result;
}

}  // extern "C"

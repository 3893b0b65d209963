// Which PCX files open, and as what: the one rule the module and its hosts
// share. A pure function of the 128 header bytes, the file's length and the
// bytes at the end of the file that the rule asks to see; it allocates
// nothing and throws nothing, so the module compiles it as it is.
//
// Use: parse the header, ask PcxTailWanted which end bytes to read, read
// them, then PcxClassify. PcxReadAndClassify does the three over any way of
// reading the file.
#pragma once

#include "host_api.h"
#include "pcx_host.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ------------------------------------------------------------ file layout

enum {
    kPcxHeaderSize = 128,
    kPcxManufacturer = 10,
    kPcxPaletteRecordSize = 769,  // marker byte + 256 RGB triples
    kPcxPaletteMarker = 12,
    kPcxMaxScanline = 65532,  // the reader decodes each scanline out of a buffer of 16-bit positions
    kPcxPaddingMax = 1024,    // bytes after a trailing record that the rule looks past
    kPcxTailMax = kPcxPaletteRecordSize + kPcxPaddingMax,  // the most end bytes the rule looks at
    kPcxNoPalette = -1  // paletteOffset of a file whose colours are not in a trailing record
};

// ------------------------------------------------------------ pixel formats

// How the file's pixels are stored: bits per pixel and planes.
enum {
    kFormatMono = 1,     // 1 bit, 1 plane
    kFormat2Bit = 2,     // 2 bits, 1 plane
    kFormat4Bit = 4,     // 4 bits, 1 plane
    kFormat8Bit = 8,     // 8 bits, 1 plane
    kFormat2Plane = 12,  // 1 bit, 2 planes
    kFormat3Plane = 13,  // 1 bit, 3 planes
    kFormat4Plane = 14,  // 1 bit, 4 planes
    kFormatRGB = 24,     // 8 bits, 3 planes
    kFormatRGBA = 32     // 8 bits, 4 planes: RGB and alpha
};

// The 128-byte PCX header, in the file's field order (values in host order).
struct FileHeader {
    uint8_t manufacturer;
    int8_t version;
    uint8_t encoding;
    int8_t bitsPerPixel;
    uint16_t xMin;
    uint16_t yMin;
    uint16_t xMax;
    uint16_t yMax;
    uint16_t hDpi;
    uint16_t vDpi;
    uint8_t colorMap[48];
    uint8_t reserved;
    int8_t planeCount;
    int16_t bytesPerLine;
    uint16_t paletteInfo;
    uint16_t hScreenSize;
    uint16_t vScreenSize;
    uint8_t filler[54];
};

// The end of the file as far as the rule looks at it; or, for a 256-colour
// file whose end holds no record, the record found after the image data.
struct PcxTail {
    int32_t offset;     // file offset of bytes[0]
    int32_t size;       // bytes held; 0 when the rule asked for none
    int32_t afterData;  // 1: bytes hold the record found after the data (PcxFindRecordAfterData)
    uint8_t bytes[kPcxTailMax];
};

// Where the trailing record in use was found.
enum PcxPalettePlace {
    kPaletteAtEnd = 0,      // in the file's last 769 bytes
    kPaletteBeforePadding,  // followed only by padding, within kPcxPaddingMax bytes of the end
    kPaletteAfterData       // the first marker after the image data, the end having none
};

// What a file is: refused with a reason, or a kind with its layout.
struct PcxKind {
    int16_t refusal;  // enum PcxRefusal; the fields below the size hold only when kRefusalNone
    int32_t fileLength;
    int16_t width, height;      // from the header's window, as the 16-bit counts the host receives
    struct PcxImageKind image;  // what the host receives
    int16_t pixelFormat;        // kFormat...
    int16_t encoding;           // the header's encoding byte
    int16_t planes;             // plane parts of each scanline
    uint32_t bytesPerLine;      // of each plane part in the file
    uint32_t lineBytes;         // of the whole scanline: planes × bytesPerLine
    uint32_t pixelBytes;        // of each plane part, those that hold the row's pixels
    int32_t dataOffset;         // the encoded data lie in [dataOffset, dataEnd)
    int32_t dataEnd;
    int32_t paletteOffset;   // the trailing record in use, or kPcxNoPalette
    int32_t paletteTrailer;  // bytes of padding after that record (DOS programs end files in 0x1A or zeros)
    int16_t palettePlace;    // enum PcxPalettePlace, when paletteOffset is a record
};

// Where a file's encoded image data end, walked from their start until every
// scanline is had, as the reader decodes them (runs past a scanline's end
// go on into the next one).
struct PcxDataExtent {
    int complete;             // every scanline found before the file ends
    int32_t end;              // just after the last data byte used
    int64_t runsAcrossLines;  // runs that go on into the next scanline
};

// The header's fields from its 128 bytes (little-endian in the file).
void PcxParseHeader(const uint8_t bytes[kPcxHeaderSize], struct FileHeader* header);

// How many bytes at the end of a file of fileLength bytes the rule wants
// to see for this header (at most kPcxTailMax), and from which offset.
int32_t PcxTailWanted(const struct FileHeader* header, int32_t fileLength, int32_t* offset);

// The rule itself. tail holds what PcxTailWanted asked for.
void PcxClassify(const struct FileHeader* header, int32_t fileLength, const struct PcxTail* tail, struct PcxKind* kind);

// Whether a scanline of planes parts of bytesPerLine bytes each is one the
// reader takes; the writer checks the files it makes with it.
int PcxScanlineReadable(int32_t planes, int32_t bytesPerLine);

// The four colours of a header that holds CGA settings (kPaletteCga), by
// file index: the background, then the foreground palette.
void PcxCgaColors(const struct FileHeader* header, uint8_t colors[4][3]);
// The same as the numbers of the CGA's 16 colours (0 black to 15 white).
void PcxCgaColorNumbers(const struct FileHeader* header, uint8_t numbers[4]);

// The 768 colour bytes of the trailing record the kind uses, or null.
const uint8_t* PcxTrailingColors(const struct PcxKind* kind, const struct PcxTail* tail);

// Reads count bytes at offset of the file into buffer; returns 0 or the
// failure's code. A read that reaches past the end may return a failure.
typedef int16_t (*PcxReadAt)(void* context, int32_t offset, void* buffer, int32_t count);

// Walks the image data of a file of fileLength bytes: scanlines of lineBytes
// bytes, height of them, from dataOffset, in encoding 0 (raw) or 1 (run-length).
// Returns 0 or the code of the read that failed.
int16_t PcxWalkData(PcxReadAt read, void* context, int32_t fileLength, int32_t dataOffset, uint32_t lineBytes,
                    int32_t height, int encoding, struct PcxDataExtent* extent);

// For a 256-colour file refused for want of a record at its end: walks the
// data, and puts the first record after them (a marker with 768 bytes after
// it) into tail, marked afterData. Returns 0 (with *found 0 or 1) or the code
// of the read that failed.
int16_t PcxFindRecordAfterData(PcxReadAt read, void* context, int32_t fileLength, const struct FileHeader* header,
                               struct PcxTail* tail, int* found);

// Reads the header and the end bytes through read, and classifies the file;
// a 256-colour file with no record near its end is given the first one
// after its data. Returns 0, or the code of the first read that failed
// (kind then holds nothing of use).
int16_t PcxReadAndClassify(PcxReadAt read, void* context, int32_t fileLength, struct FileHeader* header,
                           struct PcxTail* tail, struct PcxKind* kind);

#ifdef __cplusplus
}
#endif

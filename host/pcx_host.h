// What a host may know of the PCX module: the result codes it answers with,
// the resources it shows, the kind of image a file opens as, and why a file
// is refused, with plain words for each code and reason.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ------------------------------------------------------------ result codes

// Besides these, the module passes the Toolbox's codes through unchanged:
// memFullErr, userCanceledErr and the File Manager's and Memory Manager's.
enum {
    kErrBadParams = -30500,   // a bad selector, image description or order of steps, or a mode the host refuses
    kErrCannotRead = -30501,  // not a PCX file the module reads (the reason: PcxClassify)
    kErrTooLarge = -30502     // the file would exceed what its 32-bit layout can hold
};

// ------------------------------------------------------------ resources

enum {
    kShortFileAlertID = 1000,  // "the data end early", shown once per read
    kAboutDialogID = 16000
};

// ------------------------------------------------------------ kinds

// Where the colours of an image come from.
enum PcxPaletteSource {
    kPaletteNone = 0,      // bitmap, greyscale and RGB images use no colour table
    kPaletteHeader = 1,    // the 16 entries of the header's colour map
    kPaletteDefault = 2,   // the built-in 16 colours of version 3 files
    kPaletteTrailing = 3,  // the 256-colour record at the end of the file
    kPaletteCga = 4        // CGA settings in the header: a background colour and a foreground palette
};

// The kind of image a file opens as, as the host receives it.
struct PcxImageKind {
    int16_t colorMode;      // kModeBitmap, kModeGray, kModeIndexed or kModeRGB
    int16_t channelCount;   // RGB: 3, or 4 with alpha as the fourth plane; otherwise 1
    int16_t colorCount;     // indexed: the colour slots in use, 0 to colorCount - 1; otherwise 0
    int16_t paletteSource;  // enum PcxPaletteSource
    int16_t paletteColors;  // colours the palette source holds (16 or 256); 0 without one
};

// ------------------------------------------------------------ refusals

// Why a file does not open. The module answers each with kErrCannotRead.
enum PcxRefusal {
    kRefusalNone = 0,
    kRefusalTooShort,         // shorter than a header
    kRefusalNotPcx,           // the first byte is not 10
    kRefusalNoImageData,      // a header and nothing after it
    kRefusalEmptyWindow,      // no columns or no rows
    kRefusalWindowTooLarge,   // more than 32767 columns or rows, which the host's 16-bit sizes cannot carry
    kRefusalUnsupportedKind,  // bits per pixel and planes of no kind the module reads
    kRefusalMissingPalette,   // a 256-colour file without its trailing record
    kRefusalScanlineTooLong,  // bytesPerLine negative, or the scanline beyond kPcxMaxScanline
    kRefusalUnknownEncoding,  // an encoding byte other than 0 (stored as is) and 1 (run-length)
    kRefusalCount
};

// Plain words for a refusal reason, or for a result code of the module or
// the Toolbox; null for a code these words do not cover.
const char* PcxRefusalWords(int refusal);
const char* PcxResultWords(int16_t code);

#ifdef __cplusplus
}
#endif

/*
 * Turns the numeric outcomes of opening, reading and writing a file into fixed English phrases,
 * through two stateless switches: one for refusal reasons, one for result codes. The phrases are
 * string literals, so the caller must not free them.
 */
#include "pcx_host.h"

#include "toolbox.h"

extern "C" {

const char* PcxRefusalWords(int refusal) {
    switch (refusal) {
        case kRefusalNone: return "the file opens";
        case kRefusalTooShort: return "too short for a PCX file";
        case kRefusalNotPcx: return "not a PCX file";
        case kRefusalNoImageData: return "the file holds a header and no image data";
        case kRefusalEmptyWindow: return "the image window is empty";
        // Window 0 to 32767 is 32768 columns, which wraps to -32768 in 16 bits and is refused
        // here, not as empty.
        case kRefusalWindowTooLarge: return "the image is more than 32767 pixels wide or high, more than this reads";
        case kRefusalUnsupportedKind: return "this kind of PCX image is not supported";
        case kRefusalMissingPalette: return "the palette at the end of the file is missing or damaged";
        // Three planes of 21845 bytes make 65535, past the 65532 limit; 21844 still fits.
        case kRefusalScanlineTooLong: return "its scanlines are longer than this reads";
        case kRefusalUnknownEncoding:
            return "its data are in an encoding other than 0 (uncompressed) or 1 (run-length)";
        // kRefusalCount lands here too, so callers must test for null before printing.
        default: return nullptr;
    }
}

const char* PcxResultWords(int16_t code) {
    switch (code) {
        case noErr: return "success";
        case kErrBadParams: return "the module refused the request: a bad image description or step";
        // One code for every refusal; the specific reason comes from passing PcxKind's refusal to
        // PcxRefusalWords.
        case kErrCannotRead: return "not a PCX file this reads";
        case kErrTooLarge: return "the image is too large for a PCX file";
        case memFullErr: return "out of memory";
        case userCanceledErr: return "cancelled";
        case eofErr: return "the file could not be read: it ends too early";
        case ioErr: return "the file could not be read or written: input/output error";
        case posErr: return "the file could not be read: bad position";
        case dskFulErr: return "the disk is full";
        case wrPermErr: return "the file cannot be written: permission denied";
        case rfNumErr: return "the file is not open";
        // The File Manager's fnfErr; -42 below is its tmfoErr.
        case -43: return "the file was not found";
        case -42: return "too many files are open";
        case resNotFound: return "a resource of the module is missing";
        default: return nullptr;
    }
}

}  // extern "C"

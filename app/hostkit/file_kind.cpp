/*
 * Lets the shared classifier read an open file through a File Manager callback.
 */
#include "file_kind.h"

namespace hostkit {
namespace {

int16_t ReadAt(void* context, int32_t offset, void* buffer, int32_t count) {
    // Points at ClassifyOpenFile's own parameter, which outlives the classifier's call.
    int16_t fileRef = *static_cast<const int16_t*>(context);
    if (OSErr err = SetFPos(fileRef, fsFromStart, offset)) return err;
    return FSRead(fileRef, &count, buffer);
}

}  // namespace

int16_t ClassifyOpenFile(int16_t fileRef, FileHeader* header, PcxTail* tail, PcxKind* kind) {
    int32_t length = 0;
    if (OSErr err = GetEOF(fileRef, &length)) return err;
    return PcxReadAndClassify(ReadAt, &fileRef, length, header, tail, kind);
}

}  // namespace hostkit

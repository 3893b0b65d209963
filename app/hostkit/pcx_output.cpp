/*
 * Runs a complete save into a file reference, either a file created on disk or a memory file, and
 * reports the outcome as a Status. Once the reference is open, the session's document is reset,
 * SavePcx writes, and the reference is closed whether or not the save succeeded. The writer
 * variant goes through the memory variant, so a failed save hands nothing to the callback.
 */
#include "pcx_output.h"

#include "sequences.h"
#include "toolbox_control.h"

#include <algorithm>
#include <cstring>

namespace hostkit {
namespace {

// Saves into the open file ref and closes it; a failure to close counts
// when all else went well.
Status SaveAndClose(Session& session, ImageSource& source, int16_t ref) {
    session.NewDocument();
    Status status = SavePcx(session, source, ref);
    OSErr closed = tb::CloseFile(ref);
    if (status.ok() && closed != noErr) status = FromCode(closed);
    return status;
}

}  // namespace

Status SavePcxToPath(Session& session, ImageSource& source, const std::string& path) {
    OSErr err = noErr;
    int posixErrno = 0;
    int16_t ref = tb::OpenFile(path, tb::OpenMode::Create, &err, &posixErrno);
    if (ref <= 0) {
        return Status::Fail(std::string("cannot create the file: ") +
                                (posixErrno ? std::strerror(posixErrno) : DescribeCode(err).c_str()),
                            err);
    }
    return SaveAndClose(session, source, ref);
}

Status SavePcxToBytes(Session& session, ImageSource& source, std::vector<uint8_t>* bytes) {
    int16_t ref = tb::CreateMemoryFile();
    if (ref <= 0) return FromCode(tb::tmfoErr);
    session.NewDocument();
    Status status = SavePcx(session, source, ref);
    // Taken while the reference is still open; after a failed save the caller's vector keeps its
    // old contents.
    if (status.ok()) *bytes = tb::MemoryFileContents(ref);
    tb::CloseFile(ref);
    return status;
}

Status SavePcxToWriter(Session& session, ImageSource& source, const ByteWriter& write) {
    std::vector<uint8_t> bytes;
    Status status = SavePcxToBytes(session, source, &bytes);
    if (!status.ok()) return status;
    constexpr size_t kPiece = 65536;
    // For 150000 bytes the pieces are 65536, 65536 and 18928.
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        if (!write(bytes.data() + at, std::min(kPiece, bytes.size() - at))) {
            return Status::Fail("the file's bytes could not be handed over");
        }
    }
    return Status::Ok();
}

}  // namespace hostkit

#include "status.h"

#include "pcx.h"

namespace hostkit {

std::string DescribeCode(int16_t code) {
    switch (code) {
        case 0: return "success";
        case kErrBadParams: return "this kind of PCX image is not supported";
        case kErrCannotRead: return "not a PCX file";
        case kErrTooLarge: return "the image is too large for a PCX file";
        case memFullErr: return "out of memory";
        case userCanceledErr: return "cancelled";
        case eofErr: return "the file could not be read: it ends too early";
        case ioErr: return "the file could not be read or written: input/output error";
        case posErr: return "the file could not be read: bad position";
        case dskFulErr: return "the disk is full";
        case wrPermErr: return "the file cannot be written: permission denied";
        case rfNumErr: return "the file is not open";
        case -43: return "the file was not found";
        case -42: return "too many files are open";
        case resNotFound: return "a resource of the module is missing";
        default: return "the operation failed (code " + std::to_string(code) + ")";
    }
}

Status FromCode(int16_t code) {
    if (code == 0) return Status::Ok();
    if (code == userCanceledErr) return Status::Cancel();
    return Status::Fail(DescribeCode(code), code);
}

}  // namespace hostkit

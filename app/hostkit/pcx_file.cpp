#include "pcx_file.h"

#include "toolbox_control.h"

#include <cstring>

namespace hostkit {

std::unique_ptr<PcxFile> PcxFile::Open(const std::string& path, Status* status) {
    OSErr err = noErr;
    int posixErrno = 0;
    int16_t ref = tb::OpenFile(path, tb::OpenMode::Read, &err, &posixErrno);
    if (ref <= 0) {
        *status = Status::Fail(std::string("cannot open: ") +
                                   (posixErrno ? std::strerror(posixErrno) : DescribeCode(err).c_str()),
                               err);
        return nullptr;
    }
    return Adopt(ref, status);
}

std::unique_ptr<PcxFile> PcxFile::FromBytes(const void* data, size_t size, Status* status) {
    int16_t ref = tb::OpenMemoryFile(data, size);
    if (ref <= 0) {
        *status = FromCode(tb::tmfoErr);
        return nullptr;
    }
    return Adopt(ref, status);
}

std::unique_ptr<PcxFile> PcxFile::Adopt(int16_t fileRef, Status* status) {
    *status = Status::Ok();
    return std::unique_ptr<PcxFile>(new PcxFile(fileRef));
}

PcxFile::~PcxFile() { tb::CloseFile(ref_); }

Status PcxFile::ReadPage(Session& session, int n, ImageSink& sink, OperationNotes* notes) const {
    if (n < 1 || n > pageCount()) {
        return Status::Fail("there is no page " + std::to_string(n) + " (the file has " +
                            std::to_string(pageCount()) + ")");
    }
    session.NewDocument();
    return ReadPcx(session, ref_, sink, notes);
}

}  // namespace hostkit

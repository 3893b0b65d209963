/*
 * Presents a PCX or DCX file as a list of byte spans, one per page, over a single File Manager
 * reference. A path or a buffer is first turned into a reference, and both then go through Adopt,
 * which reads the DCX page table or records one span for the whole file. Reading a page opens a
 * window on its span and hands that to the session as if it were a file.
 */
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
    // The object owns fileRef from here, so every failure return below closes it through the
    // destructor.
    std::unique_ptr<PcxFile> file(new PcxFile(fileRef));
    file->dcx_ = IsDcx(fileRef);
    if (file->dcx_) {
        *status = ReadDcxPages(fileRef, &file->pages_);
        if (!status->ok()) return nullptr;
    } else {
        int32_t length = 0;
        if (OSErr err = GetEOF(fileRef, &length)) {
            *status = FromCode(err);
            return nullptr;
        }
        file->pages_.push_back(PageSpan{0, length});
        *status = Status::Ok();
    }
    return file;
}

PcxFile::~PcxFile() { tb::CloseFile(ref_); }

int16_t PcxFile::OpenPage(int n, Status* status) const {
    if (n < 1 || n > pageCount()) {
        *status = Status::Fail("there is no page " + std::to_string(n) + " (the file has " +
                               std::to_string(pageCount()) + (pageCount() == 1 ? " page)" : " pages)"));
        return 0;
    }
    // Page 1 is pages_[0]; the range check above keeps the index valid.
    const PageSpan& span = pages_[(size_t)n - 1];
    OSErr err = noErr;
    int16_t ref = tb::OpenWindow(ref_, span.offset, span.length, &err);
    *status = FromCode(err);
    return ref;
}

Status PcxFile::ReadPage(Session& session, int n, ImageSink& sink, OperationNotes* notes) const {
    Status status;
    int16_t page = OpenPage(n, &status);
    if (page == 0) return status;
    session.NewDocument();
    status = ReadPcx(session, page, sink, notes);
    // The window is closed whether or not the read succeeded, since status already holds the
    // result.
    tb::CloseFile(page);
    return status;
}

}  // namespace hostkit

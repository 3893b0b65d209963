// A PCX file, or a DCX file of PCX pages, opened for reading by path or
// from bytes in memory: what a host that is handed a file name or a buffer
// (an image viewer's loader, a browser) starts from. Each image in it is a
// page, numbered from 1; a PCX file has one page.
//
// One PcxFile may be read by one thread at a time; read each page with a
// Session of that thread (one per document).
#pragma once

#include "dcx.h"
#include "sequences.h"
#include "status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hostkit {

class PcxFile {
public:
    // Opens the file at path; null with *status saying why (a DCX file whose
    // page table is damaged is refused here).
    static std::unique_ptr<PcxFile> Open(const std::string& path, Status* status);
    // A file whose contents are the given bytes (copied: the caller may free
    // them at once).
    static std::unique_ptr<PcxFile> FromBytes(const void* data, size_t size, Status* status);
    // Takes over a File Manager reference number opened for reading; it is
    // closed with the PcxFile (on failure too).
    static std::unique_ptr<PcxFile> Adopt(int16_t fileRef, Status* status);
    ~PcxFile();
    PcxFile(const PcxFile&) = delete;
    PcxFile& operator=(const PcxFile&) = delete;

    bool isDcx() const { return dcx_; }
    int pageCount() const { return (int)pages_.size(); }
    // Where page n (from 1) lies in the file.
    PageSpan page(int n) const { return pages_.at((size_t)n - 1); }

    // Opens page n (from 1) with the session's read selectors, handing each
    // chunk of rows to sink as the module delivers it. Starts a new document
    // in the session first.
    Status ReadPage(Session& session, int n, ImageSink& sink, OperationNotes* notes = nullptr) const;

    // A new File Manager reference showing page n alone, as a whole PCX file
    // (for callers that look at its bytes themselves, as an inspector does);
    // the caller closes it. 0 with *status set on failure.
    int16_t OpenPage(int n, Status* status) const;

private:
    explicit PcxFile(int16_t ref) : ref_(ref) {}
    int16_t ref_;
    bool dcx_ = false;
    std::vector<PageSpan> pages_;
};

}  // namespace hostkit

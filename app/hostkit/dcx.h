// DCX, a container of PCX files (mostly fax pages): the magic number
// B1 68 DE 3A, then the little-endian 32-bit file offsets of up to 1023
// pages, ended by a 0, then the pages, each a whole PCX file. The module
// never sees the container: each page is shown to it through a File
// Manager window as a file of its own.
#pragma once

#include "image.h"
#include "session.h"
#include "status.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hostkit {

constexpr uint8_t kDcxMagic[4] = {0xB1, 0x68, 0xDE, 0x3A};
constexpr int kDcxMaxPages = 1023;

// Where one page lies in its container.
struct PageSpan {
    int64_t offset = 0;
    int64_t length = 0;
};

// Whether the file behind ref starts with the DCX magic number.
bool IsDcx(int16_t ref);

// The pages of the DCX file behind ref, each running up to the next page
// (the last to the end of the file). A table that is cut short, has no end
// marker, names no page, or has a page starting inside the table, past the
// end of the file or not after the page before it is refused in words.
Status ReadDcxPages(int16_t ref, std::vector<PageSpan>* pages);

// Writes a DCX file into the open, empty, writable file behind ref (which
// stays open): Start reserves the table for pageCount pages, each AddPage
// saves one image as the next page, with the save sequence, and Finish
// writes the table once every page is in.
class DcxWriter {
public:
    static std::unique_ptr<DcxWriter> Start(int16_t ref, int pageCount, Status* status);

    Status AddPage(Session& session, ImageSource& source);
    Status Finish();

private:
    DcxWriter(int16_t ref, int pageCount) : ref_(ref), pageCount_(pageCount) {}
    int16_t ref_;
    int pageCount_;
    std::vector<uint32_t> offsets_;
};

}  // namespace hostkit

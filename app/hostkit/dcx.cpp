/*
 * Reads and writes the page table of a DCX container and leaves the pages themselves to the PCX
 * save sequence. Reading checks the whole table before it reports a page. Writing goes in a fixed
 * order: Start reserves a zeroed table, each AddPage appends at the end of the file and remembers
 * where the page began, and Finish fills the table in. Until Finish has run, the table on disk
 * reads as empty.
 */
#include "dcx.h"

#include "sequences.h"
#include "toolbox_control.h"

#include <cstring>

namespace hostkit {
namespace {

constexpr int64_t kEntryBytes = 4;
constexpr int64_t kTableStart = 4;  // after the magic number

// The top byte is widened before its shift, since 0x80 << 24 does not fit a signed int. Bytes 10
// 02 00 00 give 0x210, or 528.
uint32_t LoadLE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

void StoreLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// count bytes at offset of the file behind ref; the number that arrived.
int32_t ReadAt(int16_t ref, int64_t offset, uint8_t* out, int32_t count, OSErr* err) {
    *err = SetFPos(ref, fsFromStart, (int32_t)offset);
    if (*err != noErr) return 0;
    // FSRead sets count to the bytes that arrived. Reaching the end of the file is not reported as
    // an error, so callers notice a short read by the returned count.
    OSErr read = FSRead(ref, &count, out);
    *err = read == eofErr ? (OSErr)noErr : read;
    return count;
}

std::string Byte(int64_t offset) { return "byte " + std::to_string(offset); }

}  // namespace

bool IsDcx(int16_t ref) {
    uint8_t magic[4];
    OSErr err;
    return ReadAt(ref, 0, magic, 4, &err) == 4 && std::memcmp(magic, kDcxMagic, 4) == 0;
}

// The list is cleared first and filled only after every check has passed, so a refused file leaves
// it empty.
Status ReadDcxPages(int16_t ref, std::vector<PageSpan>* pages) {
    pages->clear();
    int32_t fileLength = 0;
    if (OSErr err = GetEOF(ref, &fileLength)) return FromCode(err);
    // The whole table at once: the offsets, their end marker, nothing more.
    std::vector<uint8_t> table((size_t)(kDcxMaxPages + 1) * kEntryBytes);
    OSErr err;
    int32_t got = ReadAt(ref, kTableStart, table.data(), (int32_t)table.size(), &err);
    if (err != noErr) return FromCode(err);

    std::vector<int64_t> offsets;
    bool ended = false;
    // Only whole entries are looked at: with got at 10, the entries at 0 and 4 are read and the
    // two odd bytes ignored.
    for (int32_t at = 0; at + kEntryBytes <= got; at += kEntryBytes) {
        uint32_t offset = LoadLE32(table.data() + at);
        if (offset == 0) {
            ended = true;
            break;
        }
        offsets.push_back(offset);
    }
    // A read shorter than the largest table means the file ended first; a full one means 1023
    // pages and the slot after them held no 0.
    if (!ended) {
        if (got < (int32_t)table.size()) {
            return Status::Fail("the DCX page table is cut short: the file ends at " + Byte(fileLength) +
                                " before the table's end marker");
        }
        return Status::Fail("the DCX page table has no end marker after " + std::to_string(kDcxMaxPages) +
                            " pages");
    }
    if (offsets.empty()) return Status::Fail("the DCX file has no pages");

    // Two pages take 4 + 3 * 4 = 16 bytes, so the first page may start at byte 16 at the earliest.
    const int64_t tableEnd = kTableStart + (int64_t)(offsets.size() + 1) * kEntryBytes;
    for (size_t i = 0; i < offsets.size(); i++) {
        std::string page = "page " + std::to_string(i + 1) + " starts at " + Byte(offsets[i]);
        if (offsets[i] < tableEnd) return Status::Fail(page + ", inside the page table");
        if (offsets[i] >= fileLength) return Status::Fail(page + ", past the end of the file (" + Byte(fileLength) + ")");
        // Strictly rising offsets make every length computed below positive.
        if (i > 0 && offsets[i] <= offsets[i - 1]) {
            return Status::Fail(page + ", not after page " + std::to_string(i) + " (" + Byte(offsets[i - 1]) +
                                "): pages may not overlap");
        }
    }
    // Offsets 16 and 500 in a file of 900 bytes give lengths 484 and 400.
    for (size_t i = 0; i < offsets.size(); i++) {
        int64_t end = i + 1 < offsets.size() ? offsets[i + 1] : fileLength;
        pages->push_back(PageSpan{offsets[i], end - offsets[i]});
    }
    return Status::Ok();
}

std::unique_ptr<DcxWriter> DcxWriter::Start(int16_t ref, int pageCount, Status* status) {
    if (pageCount < 1 || pageCount > kDcxMaxPages) {
        *status = Status::Fail("a DCX file holds 1 to " + std::to_string(kDcxMaxPages) + " pages, not " +
                               std::to_string(pageCount));
        return nullptr;
    }
    // The magic number and a table of zeros, filled in by Finish.
    std::vector<uint8_t> head((size_t)(kTableStart + (pageCount + 1) * kEntryBytes), 0);
    std::memcpy(head.data(), kDcxMagic, 4);
    int32_t count = (int32_t)head.size();
    OSErr err = SetFPos(ref, fsFromStart, 0);
    if (err == noErr) err = FSWrite(ref, &count, head.data());
    if (err != noErr) {
        *status = FromCode(err);
        return nullptr;
    }
    *status = Status::Ok();
    return std::unique_ptr<DcxWriter>(new DcxWriter(ref, pageCount));
}

// The new page starts at the container's current end, and the window opened there lets SavePcx
// write it as a file of its own.
Status DcxWriter::AddPage(Session& session, ImageSource& source) {
    if ((int)offsets_.size() >= pageCount_) {
        return Status::Fail("the DCX file was started for " + std::to_string(pageCount_) + " pages");
    }
    int32_t end = 0;
    if (OSErr err = GetEOF(ref_, &end)) return FromCode(err);
    OSErr err = noErr;
    int16_t page = tb::OpenWindow(ref_, end, -1, &err);
    if (page == 0) return FromCode(err);
    session.NewDocument();
    Status status = SavePcx(session, source, page);
    // The window is closed whether or not the save worked; an error from the save takes precedence
    // over one from closing.
    OSErr closed = tb::CloseFile(page);
    if (status.ok() && closed != noErr) status = FromCode(closed);
    // Recorded only after both save and close succeeded, so Finish never lists a failed page.
    if (status.ok()) offsets_.push_back((uint32_t)end);
    return status;
}

Status DcxWriter::Finish() {
    if ((int)offsets_.size() != pageCount_) {
        return Status::Fail("the DCX file has " + std::to_string(offsets_.size()) + " of its " +
                            std::to_string(pageCount_) + " pages");
    }
    // Holds the offsets without the end marker, which is still the zero Start wrote. For two pages
    // this fills bytes 4 to 11 and leaves 12 to 15.
    std::vector<uint8_t> table((size_t)pageCount_ * kEntryBytes);
    for (size_t i = 0; i < offsets_.size(); i++) StoreLE32(table.data() + i * kEntryBytes, offsets_[i]);
    int32_t count = (int32_t)table.size();
    OSErr err = SetFPos(ref_, fsFromStart, (int32_t)kTableStart);
    if (err == noErr) err = FSWrite(ref_, &count, table.data());
    return FromCode(err);
}

}  // namespace hostkit

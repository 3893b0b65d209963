/*
 * Decodes a PCX file, or the pages of a DCX file, from memory and passes the rows of one page to a
 * RowReceiver as RGBA. OpenPcx compares the first bytes with the DCX magic: a match goes to
 * OpenPages, which reads every page but shows one, and anything else is inspected and then read as
 * a single page. Either way the reader drives an RgbaSink, whose Begin picks the row converter and
 * whose WriteRows converts a chunk, hands it on and advances the row counter. Failures come back
 * in read.status beside whatever was filled in before them.
 */
#include "open_image.h"

#include "dcx_pages.h"
#include "pcx_file.h"
#include "pcx_host.h"
#include "toolbox_control.h"
#include "web_session.h"

#include <algorithm>
#include <vector>

namespace web {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

// One canonical row into RGBA, a routine per mode.
using RgbaRow = void (*)(const ImageInfo& info, const uint8_t* in, uint8_t* out);

void BitmapRow(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < info.width; ++x, out += 4) {
        // The leftmost pixel sits in the high bit: x = 10 reads byte 1 with the mask 0x80 >> 2 =
        // 0x20.
        uint8_t v = (in[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;  // 1 = black
        out[0] = out[1] = out[2] = v;
        out[3] = 255;
    }
}

void GrayRow(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < info.width; ++x, out += 4) {
        out[0] = out[1] = out[2] = in[x];
        out[3] = 255;
    }
}

void IndexedRow(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < info.width; ++x, out += 4) {
        // An index is one byte, so it stays within the 256 palette entries even when it lies past
        // paletteSize.
        const hostkit::Color& c = info.palette[in[x]];
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = 255;
    }
}

void RgbRow(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < info.width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    }
}

void RgbaCopyRow(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    std::copy_n(in, (size_t)info.width * 4, out);
}

// RGB and a value outside the enum both end at RgbRow, so the result is never null.
RgbaRow RowFor(ImageMode mode) {
    switch (mode) {
        case ImageMode::Bitmap: return BitmapRow;
        case ImageMode::Gray: return GrayRow;
        case ImageMode::Indexed: return IndexedRow;
        case ImageMode::RGBA: return RgbaCopyRow;
        case ImageMode::RGB: break;
    }
    return RgbRow;
}

// Begin must come before WriteRows, since it sets the width and the converter that the rows rely
// on. The receiver and the report are held by reference and must outlive the sink.
class RgbaSink : public hostkit::ImageSink {
public:
    RgbaSink(RowReceiver& receiver, cli::ReadReport& read) : receiver_(receiver), read_(read) {}

    Status Begin(const ImageInfo& info) override {
        info_ = info;
        read_.begun = true;
        read_.image = info;
        convert_ = RowFor(info.mode);
        receiver_.Begin(info);
        return Status::Ok();
    }

    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        const size_t width = (size_t)info_.width;
        // Grows at most once: the first chunk is the largest.
        if (rgba_.size() < (size_t)count * width * 4) rgba_.resize((size_t)count * width * 4);
        // Input rows are stride bytes apart, which may be more than a row needs; output rows are
        // packed at 4 * width.
        for (int k = 0; k < count; ++k)
            convert_(info_, rows + (size_t)k * stride, rgba_.data() + (size_t)k * width * 4);
        const uint8_t* indices = nullptr;
        // Indices go out packed at width bytes per row. Input already in that form is passed on
        // without a copy; with width 5 and stride 8, row 1 moves from offset 8 to offset 5.
        if (info_.mode == ImageMode::Indexed) {
            indices = rows;
            if (stride != width) {
                if (indices_.size() < (size_t)count * width) indices_.resize((size_t)count * width);
                for (int k = 0; k < count; ++k)
                    std::copy_n(rows + (size_t)k * stride, width, indices_.data() + (size_t)k * width);
                indices = indices_.data();
            }
        }
        // The next chunk overwrites both buffers, so the receiver must use or copy the rows before
        // it returns.
        receiver_.Rows(top_, count, rgba_.data(), indices);
        top_ += count;
        return Status::Ok();
    }

    Status End() override { return Status::Ok(); }

private:
    RowReceiver& receiver_;
    cli::ReadReport& read_;
    ImageInfo info_;
    RgbaRow convert_ = RgbRow;
    std::vector<uint8_t> rgba_, indices_;
    int top_ = 0;
};

// Every page of a DCX file inspected and read as the command's info does
// it, the one shown into the receiver.
OpenOutcome OpenPages(const uint8_t* bytes, size_t size, int page, RowReceiver& receiver) {
    OpenOutcome out;
    out.dcx = true;
    std::unique_ptr<hostkit::Session> session = NewSession(&out.read.status);
    if (!session) return out;
    std::unique_ptr<hostkit::PcxFile> file = hostkit::PcxFile::FromBytes(bytes, size, &out.read.status);
    if (!file) return out;
    // page - 1 indexes the reports below, so the range is settled before any page is read.
    if (page < 1 || page > file->pageCount()) {
        out.read.status = Status::Fail(cli::PageOutOfRange(page, file->pageCount()));
        return out;
    }
    out.inspected = true;
    out.pages = cli::ReportPages(*file, [&](int n, int16_t ref) {
        cli::ReadReport read;
        RgbaSink shown(receiver, read);
        cli::DescribingSink described(read);
        hostkit::OperationNotes notes;
        session->NewDocument();
        // Both sinks are built on the same report, but only one is used: with page 2 of 3 asked
        // for, pages 1 and 3 go to the describing sink and the receiver sees page 2 alone.
        hostkit::ImageSink& sink = n == page ? static_cast<hostkit::ImageSink&>(shown) : described;
        read.status = hostkit::ReadPcx(*session, ref, sink, &notes);
        // Reached whether or not the read succeeded, so a failed page does not leave its file
        // open.
        tb::CloseFile(ref);
        read.shortFile = notes.shortFile;
        return read;
    });
    // The shown page's status becomes that of the whole call, even when another page failed.
    out.read = out.pages[(size_t)page - 1].read;
    return out;
}

}  // namespace

OpenOutcome OpenPcx(const uint8_t* bytes, size_t size, int page, RowReceiver& receiver) {
    // The size is tested first, so the comparison cannot run past a buffer shorter than the magic.
    if (size >= sizeof hostkit::kDcxMagic && std::equal(bytes, bytes + sizeof hostkit::kDcxMagic, hostkit::kDcxMagic))
        return OpenPages(bytes, size, page, receiver);
    OpenOutcome out;
    // Fails before the bytes are inspected, which leaves inspected false.
    if (page != 1) {
        out.read.status = Status::Fail(cli::PageOutOfRange(page, 1));
        return out;
    }
    out.inspected = cli::InspectPcxMemory(bytes, size, &out.inspection, &out.inspectError);
    if (!out.inspected) {
        out.read.status = Status::Fail(out.inspectError);
        return out;
    }
    // From here on inspected is true, so a failure still comes back with the inspector's findings.
    std::unique_ptr<hostkit::Session> session = NewSession(&out.read.status);
    if (!session) return out;
    std::unique_ptr<hostkit::PcxFile> file = hostkit::PcxFile::FromBytes(bytes, size, &out.read.status);
    if (!file) return out;
    RgbaSink sink(receiver, out.read);
    hostkit::OperationNotes notes;
    out.read.status = file->ReadPage(*session, 1, sink, &notes);
    out.read.shortFile = notes.shortFile;
    // The module only says it cannot read the file; the inspector says why.
    if (out.read.status.code == kErrCannotRead && !out.inspection.refusal.empty())
        out.read.status.message = out.inspection.refusal;
    return out;
}

}  // namespace web

/*
 * Turns PCX bytes in memory into an 8-bit RGB or RGBA pixbuf. Prepare may make and announce the
 * pixbuf early from the header. Decode then has the module push page 1 through PixbufSink, which
 * converts each row in place in that pixbuf, or makes one first if there is none. Both calls share
 * pixbuf_ and the first recorded failure, so once one has failed, later ones repeat the same
 * error. TakePixbuf comes last and hands the result over.
 */
#include "pixbuf_read.h"

#include "loader_host.h"
#include "pcx_file.h"
#include "pcx_host.h"
#include "pcx_inspect.h"

#include <cstring>
#include <string>

namespace pixbufloader {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

namespace {

// Prepare wants at least one byte beyond the header: 128 bytes are too few, 129 enough.
constexpr size_t kHeaderBytes = 128;

// Canonical rows of each mode into 8-bit RGB pixels.
void BitmapToRgb(const uint8_t* in, uint8_t* out, int width) {
    for (int x = 0; x < width; x++, out += 3) {
        // Bits run from the high end of each byte: pixel 10 is in byte 1 under mask 0x80 >> 2 =
        // 0x20.
        uint8_t v = (in[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;  // 1 = black
        out[0] = out[1] = out[2] = v;
    }
}

void GrayToRgb(const uint8_t* in, uint8_t* out, int width) {
    for (int x = 0; x < width; x++, out += 3) out[0] = out[1] = out[2] = in[x];
}

// The input holds one whole byte per pixel, a palette index, however few colours the image has.
void IndexedToRgb(const uint8_t* in, uint8_t* out, int width, const ImageInfo& info) {
    for (int x = 0; x < width; x++, out += 3) {
        const hostkit::Color& c = info.palette[in[x]];
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
    }
}

// Copies the pixels alone and leaves any row padding untouched: 5 RGB pixels are 15 bytes, even
// where rows lie 16 apart.
void Copy(const uint8_t* in, uint8_t* out, int width, int channels) {
    std::memcpy(out, in, (size_t)width * (size_t)channels);
}

void SetDpiOption(GdkPixbuf* pixbuf, const char* key, double dpi) {
    if (dpi <= 0) return;
    // Adding 0.5 before the cast rounds to the nearest whole number: 299.72 becomes 300.22 and is
    // stored as "300".
    std::string value = std::to_string((int)(dpi + 0.5));
    gdk_pixbuf_set_option(pixbuf, key, value.c_str());
}

}  // namespace

// Receives the module's rows into the reader's pixbuf.
class PixbufSink : public hostkit::ImageSink {
public:
    explicit PixbufSink(PixbufReader& reader) : reader_(reader) {}

    Status Begin(const ImageInfo& info) override {
        info_ = info;
        const bool alpha = info.mode == ImageMode::RGBA;
        // A pixbuf made by Prepare has already been announced, so it can't be replaced here; the
        // module's description has to match its width, height and alpha.
        if (reader_.pixbuf_ == nullptr) {
            if (Status s = reader_.MakePixbuf(info.width, info.height, alpha); !s.ok()) return s;
        } else if (gdk_pixbuf_get_width(reader_.pixbuf_) != info.width ||
                   gdk_pixbuf_get_height(reader_.pixbuf_) != info.height ||
                   (gdk_pixbuf_get_has_alpha(reader_.pixbuf_) != FALSE) != alpha) {
            return Status::Fail("the module described another image than its header");
        }
        SetDpiOption(reader_.pixbuf_, "x-dpi", info.dpiX);
        SetDpiOption(reader_.pixbuf_, "y-dpi", info.dpiY);
        return Status::Ok();
    }

    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        GdkPixbuf* pixbuf = reader_.pixbuf_;
        const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
        const int width = info_.width;
        // Keeps writes inside the pixbuf: with height 100 and 96 rows received, a chunk of 5 is
        // refused because only 4 are left.
        if (count < 0 || count > info_.height - row_) return Status::Fail("the module handed over too many rows");
        // The product is taken in size_t, since row 30000 at 90000 bytes a row is 2,700,000,000,
        // more than a 32-bit int holds.
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf) + (size_t)row_ * (size_t)rowstride;
        for (int k = 0; k < count; k++, rows += stride, pixels += rowstride) {
            switch (info_.mode) {
                case ImageMode::Bitmap: BitmapToRgb(rows, pixels, width); break;
                case ImageMode::Gray: GrayToRgb(rows, pixels, width); break;
                case ImageMode::Indexed: IndexedToRgb(rows, pixels, width, info_); break;
                case ImageMode::RGB: Copy(rows, pixels, width, 3); break;
                case ImageMode::RGBA: Copy(rows, pixels, width, 4); break;
            }
        }
        // Must run before row_ moves on, because row_ is still the first row of the chunk being
        // announced.
        if (reader_.callbacks_.updated)
            reader_.callbacks_.updated(pixbuf, 0, row_, width, count, reader_.callbacks_.user);
        row_ += count;
        return Status::Ok();
    }

    Status End() override { return Status::Ok(); }

private:
    PixbufReader& reader_;
    ImageInfo info_;
    int row_ = 0;
};

// Releases a pixbuf nobody took, such as one left half filled by a failed decode.
PixbufReader::~PixbufReader() {
    if (pixbuf_) g_object_unref(pixbuf_);
}

// Clearing pixbuf_ passes the reference on, so the destructor doesn't drop it as well. Gives null
// when no pixbuf was made.
GdkPixbuf* PixbufReader::TakePixbuf() {
    GdkPixbuf* p = pixbuf_;
    pixbuf_ = nullptr;
    return p;
}

// A status passed in after the first failure is ignored, and so is its code. The result is false
// in every case, so callers can return it directly.
bool PixbufReader::Fail(Status status, GError** error, int gdkCode) {
    if (failure_.ok()) {
        failure_ = std::move(status);
        failureCode_ = gdkCode;
    }
    // The test is >= 0 because GDK_PIXBUF_ERROR_CORRUPT_IMAGE is itself 0; only -1 leaves the
    // choice to SetError.
    if (failureCode_ >= 0)
        g_set_error_literal(error, GDK_PIXBUF_ERROR, failureCode_, failure_.message.c_str());
    else
        SetError(error, failure_, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
    return false;
}

Status PixbufReader::MakePixbuf(int width, int height, bool alpha) {
    // The size callback gets copies. A zero stops the load, but other values written there are not
    // used: the pixbuf takes the file's own size.
    int w = width, h = height;
    if (callbacks_.size) {
        callbacks_.size(&w, &h, callbacks_.user);
        // A size of 0 asks for the size alone (gdk_pixbuf_get_file_info).
        if (w == 0 || h == 0) return Status::Fail("loading stopped: only the image's size was wanted");
    }
    if (Status s = adapters::CheckPixelCount(width, height); !s.ok()) return s;
    pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    if (pixbuf_ == nullptr) return Status::Fail("out of memory", memFullErr);
    // Rows not decoded yet show as black (transparent with alpha) rather
    // than as stale memory.
    gdk_pixbuf_fill(pixbuf_, alpha ? 0x00000000 : 0x000000ff);
    // Announced only after the fill, so the receiver can draw the pixbuf at once.
    if (callbacks_.prepared) callbacks_.prepared(pixbuf_, nullptr, callbacks_.user);
    return Status::Ok();
}

// True also means "nothing to do yet", so it is no sign that a pixbuf exists.
bool PixbufReader::Prepare(const uint8_t* file, size_t size, GError** error) {
    if (!failure_.ok()) return Fail(failure_, error);
    if (pixbuf_ != nullptr || looked_ || size <= kHeaderBytes) return true;
    // One look, once the header and some data are there: a file that is
    // readable so far gets its pixbuf now; one that is not (a 256-colour
    // file whose palette has not arrived yet) when it is complete.
    looked_ = true;
    cli::PcxInspection header;
    std::string ignored;
    // A start that can't be read or is refused is no error yet; Decode gives the verdict on the
    // complete file.
    if (!cli::InspectPcxMemory(file, size, &header, &ignored) || !header.refusal.empty()) return true;
    if (Status s = MakePixbuf(header.width, header.height, header.mode == ImageMode::RGBA); !s.ok())
        return Fail(s, error);
    return true;
}

bool PixbufReader::Decode(const uint8_t* file, size_t size, GError** error) {
    if (!failure_.ok()) return Fail(failure_, error);
    std::string loadError;
    const hostkit::ModuleLibrary* module = Module(&loadError);
    if (module == nullptr) return Fail(Status::Fail(loadError), error);

    Status status;
    std::unique_ptr<hostkit::PcxFile> pcx = hostkit::PcxFile::FromBytes(file, size, &status);
    if (!pcx) return Fail(status, error);
    hostkit::Session session(module->entry());
    PixbufSink sink(*this);
    status = pcx->ReadPage(session, 1, sink);
    // Rows written before a failure stay in pixbuf_; the false result tells the caller not to take
    // it.
    if (!status.ok()) {
        int refusal = kRefusalNone;
        // Of a DCX file, the page read is the PCX file to explain.
        const hostkit::PageSpan page = pcx->page(1);
        status = adapters::ExplainReadFailure(status, file + page.offset, (size_t)page.length, &refusal);
        // A PCX file of a kind this does not read is of a type gdk-pixbuf
        // does not know; other refusals are damaged files.
        return Fail(status, error, refusal == kRefusalUnsupportedKind ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE : -1);
    }
    return true;
}

}  // namespace pixbufloader

// Format names, the in-memory image, the row pump and the reader/writer
// factories.
#include "imageio.h"
#include "row_packing.h"
#include "temp_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

namespace imageio {
namespace {

// Identifies image formats, makes readers and writers for them, and moves rows between sources and
// sinks. NewWriter wraps the plain netpbm writers in a sink that decides at Begin whether rows go
// straight through or by way of a converting sink. Pump drives a transfer: Begin with the source's
// information, chunks of rows in order, then End. MemoryImage and SpooledImage can take either
// side, storing rows as a sink and handing them out as a source; SpooledImage must be ended or
// rewound between the two.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

// Whether the image is grey already, as far as its information shows: a
// palette of greys, or colour channels known to be equal.
bool GrayAlready(const hostkit::ImageInfo& info) {
    if (info.mode != hostkit::ImageMode::Indexed) return info.grayColors;
    // Clamping to the array keeps a wrong paletteSize from leading the scan outside it. A size of
    // 0 scans nothing and counts as grey.
    const int size = std::clamp(info.paletteSize, 0, (int)info.palette.size());
    return std::all_of(info.palette.begin(), info.palette.begin() + size,
                       [](const hostkit::Color& c) { return c.r == c.g && c.g == c.b; });
}

// A writer whose format holds one kind of image (PBM, PGM, PPM): the image
// is converted to that kind when it begins, with a note when that loses
// colours.
class KindOfFormat : public hostkit::ImageSink {
public:
    KindOfFormat(Format format, std::unique_ptr<hostkit::ImageSink> writer, const Reduction& reduction,
                 Warnings* notes)
        : format_(format), writer_(std::move(writer)), reduction_(reduction), notes_(notes) {}

    // Equal modes leave writer_ in place; otherwise it moves into a converting sink and next_
    // points at that. The other methods just follow next_, which is null until now, so Begin has
    // to come first.
    hostkit::Status Begin(const hostkit::ImageInfo& info) override {
        hostkit::ImageMode mode = ModeForFormat(format_, info.mode);
        next_ = writer_.get();
        if (mode == info.mode) return next_->Begin(info);
        if (notes_) {
            // Tested apart from the colour notes, since one image can cause both: a colourful RGBA
            // image written as PGM gets two notes, one with grayColors set only this one.
            if (info.mode == hostkit::ImageMode::RGBA)
                notes_->push_back(std::string("the alpha channel is dropped: a ") + FormatName(format_) +
                                  " file holds none");
            if (mode == hostkit::ImageMode::Gray && info.mode != hostkit::ImageMode::Bitmap && !GrayAlready(info))
                notes_->push_back("converted to greyscale: a PGM file holds grey images only");
            else if (mode == hostkit::ImageMode::Bitmap)
                notes_->push_back(std::string("reduced to black and white ") +
                                  (reduction_.dither ? "with dithering"
                                                     : "at a threshold of " + std::to_string(reduction_.threshold) + "%") +
                                  ": a PBM file holds bitmaps only");
        }
        // This leaves writer_ null, so next_ must be moved to the new sink. Begin still gets the
        // incoming info, because the conversion starts from that mode.
        converting_ = NewConvertingSink(std::move(writer_), mode, reduction_);
        next_ = converting_.get();
        return next_->Begin(info);
    }
    hostkit::Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        return next_->WriteRows(rows, stride, count);
    }
    uint8_t* RowSpace(int count) override { return next_->RowSpace(count); }
    bool TakesFlippedIndices(uint8_t flip) override { return next_->TakesFlippedIndices(flip); }
    hostkit::Status End() override { return next_->End(); }

private:
    Format format_;
    std::unique_ptr<hostkit::ImageSink> writer_, converting_;
    hostkit::ImageSink* next_ = nullptr;
    Reduction reduction_;
    Warnings* notes_;
};

}  // namespace

Format FormatFromWord(std::string_view word) {
    std::string w = Lower(word);
    if (w == "pcx") return Format::Pcx;
    if (w == "png") return Format::Png;
    if (w == "pnm") return Format::Pnm;
    if (w == "pbm") return Format::Pbm;
    if (w == "pgm") return Format::Pgm;
    if (w == "ppm") return Format::Ppm;
    if (w == "pam") return Format::Pam;
    return Format::Unknown;
}

Format FormatFromName(std::string_view name) {
    // The dot must lie in the last path component: "scans.png/page" has its dot at 5 and its slash
    // at 9, so it is Unknown. A name ending in a dot gives an empty word, which matches nothing.
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return Format::Unknown;
    return FormatFromWord(name.substr(dot + 1));
}

// The three tests need different first bytes (0x89, 'P', 10), so their order does not affect the
// answer. With too few bytes a test just fails; "P5" and a newline are enough for Pgm.
Format FormatFromBytes(const uint8_t* b, size_t n) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(b, kPng, 8) == 0) return Format::Png;
    if (n >= 3 && b[0] == 'P' && std::isspace(b[2])) {
        switch (b[1]) {
            case '1': case '4': return Format::Pbm;
            case '2': case '5': return Format::Pgm;
            case '3': case '6': return Format::Ppm;
            case '7': return Format::Pam;
            default: break;
        }
    }
    // The manufacturer byte, a version the format has had, run-length
    // encoding (or none) and a bit depth it has.
    if (n >= 4 && b[0] == 10 && b[1] <= 5 && b[2] <= 1 && (b[3] == 1 || b[3] == 2 || b[3] == 4 || b[3] == 8))
        return Format::Pcx;
    return Format::Unknown;
}

bool IsNetpbm(Format format) {
    switch (format) {
        case Format::Pnm: case Format::Pbm: case Format::Pgm: case Format::Ppm: case Format::Pam: return true;
        default: return false;
    }
}

const char* FormatExtension(Format format) {
    switch (format) {
        case Format::Pcx: return "pcx";
        case Format::Png: return "png";
        case Format::Pnm: return "pnm";
        case Format::Pbm: return "pbm";
        case Format::Pgm: return "pgm";
        case Format::Ppm: return "ppm";
        case Format::Pam: return "pam";
        case Format::Unknown: break;
    }
    return "";
}

const char* FormatName(Format format) {
    switch (format) {
        case Format::Pcx: return "PCX";
        case Format::Png: return "PNG";
        case Format::Pnm: return "PNM";
        case Format::Pbm: return "PBM";
        case Format::Pgm: return "PGM";
        case Format::Ppm: return "PPM";
        case Format::Pam: return "PAM";
        case Format::Unknown: break;
    }
    return "unknown";
}

// Returning mode unchanged is how KindOfFormat learns that no conversion is needed. For PNM only
// alpha forces one: RGBA becomes RGB.
hostkit::ImageMode ModeForFormat(Format format, hostkit::ImageMode mode) {
    using hostkit::ImageMode;
    switch (format) {
        case Format::Pbm: return ImageMode::Bitmap;
        case Format::Pgm: return ImageMode::Gray;
        case Format::Ppm: return mode == ImageMode::Indexed ? mode : ImageMode::RGB;
        case Format::Pnm: return mode == ImageMode::RGBA ? ImageMode::RGB : mode;
        default: return mode;
    }
}

const char* ModeName(hostkit::ImageMode mode) {
    switch (mode) {
        case hostkit::ImageMode::Bitmap: return "bitmap";
        case hostkit::ImageMode::Gray: return "greyscale";
        case hostkit::ImageMode::Indexed: return "indexed";
        case hostkit::ImageMode::RGB: return "RGB";
        case hostkit::ImageMode::RGBA: return "RGB with alpha";
    }
    return "unknown";
}

std::unique_ptr<hostkit::ImageSink> NewWriter(Format format, std::FILE* out, const Reduction& reduction,
                                              Warnings* notes) {
    std::unique_ptr<hostkit::ImageSink> writer;
    if (format == Format::Png) writer = NewPngWriter(out);
    else if (format == Format::Pam) writer = NewPamWriter(out);
    else if (IsNetpbm(format)) writer = NewPnmWriter(out);
    else return nullptr;
    // PNG and PAM accept the image's mode as it is, so their writers go out unwrapped. Pnm is
    // wrapped although it names no single kind, because RGBA images must still lose their alpha.
    if (format != Format::Pbm && format != Format::Pgm && format != Format::Ppm && format != Format::Pnm) return writer;
    return std::make_unique<KindOfFormat>(format, std::move(writer), reduction, notes);
}

std::unique_ptr<hostkit::ImageSource> OpenReader(Format format, const std::string& path,
                                                 hostkit::Status* status, Warnings* warnings) {
    if (format != Format::Png && !IsNetpbm(format)) {
        *status = hostkit::Status::Fail("cannot read this format as an image source");
        return nullptr;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *status = hostkit::Status::Fail(std::string("cannot open: ") + std::strerror(errno));
        return nullptr;
    }
    // Ownership of in passes to the reader here, so this function does not close it; a PngReader
    // whose Open fails closes it in its destructor.
    return format == Format::Png ? NewPngReader(in, status, warnings) : NewPnmReader(in, status, warnings);
}

// ------------------------------------------------------------ MemoryImage

MemoryImage::MemoryImage(const hostkit::ImageInfo& info)
    : info_(info), pixels_(hostkit::RowBytes(info) * (size_t)std::max(info.height, 0)),
      rowBytes_(hostkit::RowBytes(info)), writtenRows_(std::max(info.height, 0)) {}

MemoryImage::MemoryImage(const hostkit::ImageInfo& info, std::vector<uint8_t> pixels)
    : info_(info), pixels_(std::move(pixels)), rowBytes_(hostkit::RowBytes(info)),
      writtenRows_(std::max(info.height, 0)) {
    // Done in the body because pixels_ is declared, and so initialised, before rowBytes_. Missing
    // bytes become zero and surplus ones are cut off: 3 rows of 4 bytes given 10 bytes gain 2
    // zeros.
    pixels_.resize(rowBytes_ * (size_t)writtenRows_);
}

hostkit::Status MemoryImage::Begin(const hostkit::ImageInfo& info) {
    info_ = info;
    rowBytes_ = hostkit::RowBytes(info);
    writtenRows_ = 0;
    readRow_ = 0;
    size_t rows = info.height > 0 ? (size_t)info.height : 0;
    try {
        pixels_.assign(rowBytes_ * rows, 0);
    } catch (const std::bad_alloc&) {
        return hostkit::Status::Fail("out of memory: the image is too large to hold");
    }
    return hostkit::Status::Ok();
}

hostkit::Status MemoryImage::WriteRows(const uint8_t* rows, size_t stride, int count) {
    // Checked before anything is copied, so a refusal changes nothing. With height 10 and 8 rows
    // written, a count of 3 fails and 2 fills the image.
    if (count < 0 || writtenRows_ + count > info_.height) return hostkit::Status::Fail("more rows than the image has");
    for (int k = 0; k < count; ++k)
        std::memcpy(pixels_.data() + (size_t)(writtenRows_ + k) * rowBytes_, rows + (size_t)k * stride, rowBytes_);
    writtenRows_ += count;
    return hostkit::Status::Ok();
}

hostkit::Status MemoryImage::ReadRows(uint8_t* rows, size_t stride, int count) {
    if (count < 0 || readRow_ + count > info_.height) return hostkit::Status::Fail("more rows asked for than the image has");
    for (int k = 0; k < count; ++k)
        std::memcpy(rows + (size_t)k * stride, pixels_.data() + (size_t)(readRow_ + k) * rowBytes_, rowBytes_);
    readRow_ += count;
    return hostkit::Status::Ok();
}

// Moves readRow_ on as ReadRows would, but copies nothing. The pointer leads into pixels_, so it
// lasts only until Begin refills that or the image is destroyed. A null result leaves the position
// alone, so a following ReadRows meets the same condition.
const uint8_t* MemoryImage::RowsInPlace(int count, size_t* stride) {
    if (count < 0 || readRow_ + count > info_.height) return nullptr;  // ReadRows says why
    const uint8_t* rows = pixels_.data() + (size_t)readRow_ * rowBytes_;
    readRow_ += count;
    *stride = rowBytes_;
    return rows;
}

// ------------------------------------------------------------ SpooledImage

SpooledImage::~SpooledImage() {
    if (file_) std::fclose(file_);
}

hostkit::Status SpooledImage::Begin(const hostkit::ImageInfo& info) {
    info_ = info;
    rowBytes_ = hostkit::RowBytes(info);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    begun_ = true;
    reading_ = false;
    memoryRows_ = 0;
    readRow_ = 0;
    readAt_ = 0;
    // Room for every row as it could pack, up to the limit, so that the
    // rows are never moved; pages not written to cost nothing.
    const size_t worst = (rowBytes_ + kPackedSlack) * (size_t)std::max(info.height, 0);
    // Swapping with a temporary gives the old block back, where clear would keep its capacity.
    // WriteRows takes the capacity reserved next as its limit, so an old one must not linger.
    std::vector<uint8_t>().swap(memory_);
    memory_.reserve(std::min(worst, kMemoryBytes));
    return hostkit::Status::Ok();
}

hostkit::Status SpooledImage::Spill() {
    std::string why;
    file_ = OpenTemporaryStream(&why);
    if (file_ == nullptr) return hostkit::Status::Fail(why);
    // Rows narrower than stdio's few KiB buffer would cost a system call
    // or two each.
    std::setvbuf(file_, nullptr, _IOFBF, size_t{256} << 10);
    return hostkit::Status::Ok();
}

// Packs rows into memory_ until one might not fit, then writes that row and the later ones
// unpacked to the file. Once file_ is set memory_ takes no more, so the order stays memory first,
// then file.
hostkit::Status SpooledImage::WriteRows(const uint8_t* rows, size_t stride, int count) {
    if (!begun_ || reading_) return hostkit::Status::Fail("the spooled image is not being written");
    int k = 0;
    for (; k < count && file_ == nullptr; ++k) {
        // Tests the worst packed size, as the true one is known only after packing. This also
        // keeps PackRow from making the vector grow and move.
        if (memory_.size() + rowBytes_ + kPackedSlack > memory_.capacity()) {
            if (hostkit::Status s = Spill(); !s.ok()) return s;
            break;
        }
        PackRow(rows + (size_t)k * stride, rowBytes_, &memory_);
        ++memoryRows_;
    }
    if (k == count) return hostkit::Status::Ok();
    // Steps past the rows already packed: if the sixth of 8 rows does not fit, k is 5, rows moves
    // on 5 strides and 3 rows go to the file.
    rows += (size_t)k * stride;
    count -= k;
    if (stride == rowBytes_) {
        size_t n = rowBytes_ * (size_t)count;
        if (std::fwrite(rows, 1, n, file_) != n) return WriteFailed();
        return hostkit::Status::Ok();
    }
    for (k = 0; k < count; ++k)
        if (std::fwrite(rows + (size_t)k * stride, 1, rowBytes_, file_) != rowBytes_) return WriteFailed();
    return hostkit::Status::Ok();
}

// Rewind flushes the file and sets reading_, after which WriteRows is refused until the next
// Begin.
hostkit::Status SpooledImage::End() { return Rewind(); }

hostkit::Status SpooledImage::WriteFailed() { return hostkit::Status::Fail(TemporaryWriteFailure()); }

hostkit::Status SpooledImage::ReadRows(uint8_t* rows, size_t stride, int count) {
    if (!reading_) return hostkit::Status::Fail("the spooled image is not complete");
    int k = 0;
    // Packed rows differ in length, so the next one's start is known only from where UnpackRow
    // stopped; readAt_ keeps that offset. Past memoryRows_, the stream's own position marks the
    // place instead.
    for (; k < count && readRow_ < memoryRows_; ++k, ++readRow_)
        readAt_ = (size_t)(UnpackRow(memory_.data() + readAt_, rows + (size_t)k * stride, rowBytes_) - memory_.data());
    if (k == count) return hostkit::Status::Ok();
    rows += (size_t)k * stride;
    count -= k;
    if (file_ == nullptr) return hostkit::Status::Fail("more rows asked for than the image has");
    if (stride == rowBytes_ && count > 0) {
        size_t n = rowBytes_ * (size_t)count;
        if (std::fread(rows, 1, n, file_) != n) return hostkit::Status::Fail("more rows asked for than the image has");
        return hostkit::Status::Ok();
    }
    for (k = 0; k < count; ++k)
        if (std::fread(rows + (size_t)k * stride, 1, rowBytes_, file_) != rowBytes_)
            return hostkit::Status::Fail("more rows asked for than the image has");
    return hostkit::Status::Ok();
}

hostkit::Status SpooledImage::Rewind() {
    if (!begun_) return hostkit::Status::Fail("the spooled image is empty");
    readRow_ = 0;
    readAt_ = 0;
    if (file_ != nullptr) {
        // Rows still buffered reach the file only here, so a full disk may show up now rather than
        // in WriteRows. The stream also needs a flush or seek between writing and reading.
        if (std::fflush(file_) != 0) return WriteFailed();
        if (std::fseek(file_, 0, SEEK_SET) != 0) return hostkit::Status::Fail("cannot read back a temporary file");
    }
    reading_ = true;
    return hostkit::Status::Ok();
}

// ------------------------------------------------------------ Pump

hostkit::Status Pump(hostkit::ImageSource& source, hostkit::ImageSink& sink, bool (*stop)()) {
    // info is a reference and its height is read on each pass, so the source must leave it
    // unchanged during the copy. An error or a cancel returns without End; a height of 0 still
    // gives Begin and End.
    const hostkit::ImageInfo& info = source.Info();
    hostkit::Status s = sink.Begin(info);
    if (!s.ok()) return s;
    size_t rowBytes = std::max<size_t>(hostkit::RowBytes(info), 1);
    // Chunks of about 64 KB, as the module hands them over.
    int chunk = (int)std::clamp<size_t>((1u << 16) / rowBytes, 1, 4096);
    std::vector<uint8_t> rows(rowBytes * (size_t)chunk);
    for (int done = 0; done < info.height;) {
        if (stop && stop()) return hostkit::Status::Cancel();
        int n = std::min(chunk, info.height - done);
        s = source.ReadRows(rows.data(), rowBytes, n);
        if (!s.ok()) return s;
        s = sink.WriteRows(rows.data(), rowBytes, n);
        if (!s.ok()) return s;
        done += n;
    }
    return sink.End();
}

}  // namespace imageio

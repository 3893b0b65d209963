// Format names, the in-memory image, the row pump and the reader/writer
// factories.
#include "imageio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

namespace imageio {
namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

}  // namespace

Format FormatFromWord(std::string_view word) {
    std::string w = Lower(word);
    if (w == "pcx") return Format::Pcx;
    if (w == "png") return Format::Png;
    if (w == "pnm" || w == "ppm" || w == "pgm" || w == "pbm") return Format::Pnm;
    return Format::Unknown;
}

Format FormatFromName(std::string_view name) {
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return Format::Unknown;
    return FormatFromWord(name.substr(dot + 1));
}

const char* FormatExtension(Format format) {
    switch (format) {
        case Format::Pcx: return "pcx";
        case Format::Png: return "png";
        case Format::Pnm: return "pnm";
        case Format::Unknown: break;
    }
    return "";
}

const char* FormatName(Format format) {
    switch (format) {
        case Format::Pcx: return "PCX";
        case Format::Png: return "PNG";
        case Format::Pnm: return "PNM";
        case Format::Unknown: break;
    }
    return "unknown";
}

const char* ModeName(hostkit::ImageMode mode) {
    switch (mode) {
        case hostkit::ImageMode::Bitmap: return "bitmap";
        case hostkit::ImageMode::Gray: return "greyscale";
        case hostkit::ImageMode::Indexed: return "indexed";
        case hostkit::ImageMode::RGB: return "RGB";
    }
    return "unknown";
}

std::unique_ptr<hostkit::ImageSink> NewWriter(Format format, std::FILE* out) {
    switch (format) {
        case Format::Png: return NewPngWriter(out);
        case Format::Pnm: return NewPnmWriter(out);
        default: return nullptr;
    }
}

std::FILE* SpoolToTemporaryFile(std::FILE* in, hostkit::Status* status) {
    std::FILE* tmp = std::tmpfile();
    if (tmp == nullptr) {
        *status = hostkit::Status::Fail(std::string("cannot make a temporary file: ") + std::strerror(errno));
        return nullptr;
    }
    std::vector<char> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
        if (std::fwrite(buf.data(), 1, n, tmp) != n) {
            *status = hostkit::Status::Fail(std::string("cannot write a temporary file: ") + std::strerror(errno));
            std::fclose(tmp);
            return nullptr;
        }
    }
    if (std::ferror(in) || std::fflush(tmp) != 0) {
        *status = hostkit::Status::Fail("cannot read the standard input");
        std::fclose(tmp);
        return nullptr;
    }
    std::rewind(tmp);
    return tmp;
}

std::unique_ptr<hostkit::ImageSource> OpenReader(Format format, const std::string& path,
                                                 hostkit::Status* status, Warnings* warnings) {
    if (format != Format::Png && format != Format::Pnm) {
        *status = hostkit::Status::Fail("cannot read this format as an image source");
        return nullptr;
    }
    std::FILE* in = nullptr;
    if (path == "-") {
        in = SpoolToTemporaryFile(stdin, status);
        if (in == nullptr) return nullptr;
    } else {
        in = std::fopen(path.c_str(), "rb");
        if (in == nullptr) {
            *status = hostkit::Status::Fail(std::string("cannot open: ") + std::strerror(errno));
            return nullptr;
        }
    }
    return format == Format::Png ? NewPngReader(in, status, warnings) : NewPnmReader(in, status, warnings);
}

// ------------------------------------------------------------ MemoryImage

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

// ------------------------------------------------------------ SpooledImage

SpooledImage::~SpooledImage() {
    if (file_) std::fclose(file_);
}

hostkit::Status SpooledImage::Begin(const hostkit::ImageInfo& info) {
    info_ = info;
    rowBytes_ = hostkit::RowBytes(info);
    if (file_) std::fclose(file_);
    file_ = std::tmpfile();
    reading_ = false;
    if (file_ == nullptr) return hostkit::Status::Fail(std::string("cannot make a temporary file: ") + std::strerror(errno));
    // Rows narrower than stdio's few KiB buffer would cost a system call
    // or two each.
    std::setvbuf(file_, nullptr, _IOFBF, size_t{256} << 10);
    return hostkit::Status::Ok();
}

hostkit::Status SpooledImage::WriteRows(const uint8_t* rows, size_t stride, int count) {
    if (file_ == nullptr || reading_) return hostkit::Status::Fail("the spooled image is not being written");
    if (stride == rowBytes_ && count > 0) {
        size_t n = rowBytes_ * (size_t)count;
        if (std::fwrite(rows, 1, n, file_) != n) return hostkit::Status::Fail("cannot write a temporary file (disk full?)");
        return hostkit::Status::Ok();
    }
    for (int k = 0; k < count; ++k)
        if (std::fwrite(rows + (size_t)k * stride, 1, rowBytes_, file_) != rowBytes_)
            return hostkit::Status::Fail("cannot write a temporary file (disk full?)");
    return hostkit::Status::Ok();
}

hostkit::Status SpooledImage::End() { return Rewind(); }

hostkit::Status SpooledImage::ReadRows(uint8_t* rows, size_t stride, int count) {
    if (file_ == nullptr || !reading_) return hostkit::Status::Fail("the spooled image is not complete");
    if (stride == rowBytes_ && count > 0) {
        size_t n = rowBytes_ * (size_t)count;
        if (std::fread(rows, 1, n, file_) != n) return hostkit::Status::Fail("more rows asked for than the image has");
        return hostkit::Status::Ok();
    }
    for (int k = 0; k < count; ++k)
        if (std::fread(rows + (size_t)k * stride, 1, rowBytes_, file_) != rowBytes_)
            return hostkit::Status::Fail("more rows asked for than the image has");
    return hostkit::Status::Ok();
}

hostkit::Status SpooledImage::Rewind() {
    if (file_ == nullptr) return hostkit::Status::Fail("the spooled image is empty");
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        return hostkit::Status::Fail("cannot read back a temporary file");
    reading_ = true;
    return hostkit::Status::Ok();
}

// ------------------------------------------------------------ Pump

hostkit::Status Pump(hostkit::ImageSource& source, hostkit::ImageSink& sink, bool (*stop)()) {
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

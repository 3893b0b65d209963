// PNM writer: binary PBM, PGM or PPM by the image's mode.
//
// Output goes through one buffer of up to 1 MiB written with large fwrite
// calls: stdio's own buffer is a few KiB, which costs thousands of write
// calls on a large image.
#include "imageio.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace imageio {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

constexpr size_t kBufferBytes = size_t{1} << 20;

class PnmWriter : public hostkit::ImageSink {
public:
    explicit PnmWriter(std::FILE* out) : out_(out) {}

    Status Begin(const ImageInfo& info) override {
        info_ = info;
        if (info.width <= 0 || info.height <= 0) return Status::Fail("the image has no pixels");
        // PBM's 1 = black is the canonical bitmap row as it is.
        const char* magic = info.mode == ImageMode::Bitmap ? "P4" : info.mode == ImageMode::Gray ? "P5" : "P6";
        char header[64];
        int n = info.mode == ImageMode::Bitmap
                    ? std::snprintf(header, sizeof header, "%s\n%d %d\n", magic, info.width, info.height)
                    : std::snprintf(header, sizeof header, "%s\n%d %d\n255\n", magic, info.width, info.height);
        if (n < 0 || (size_t)n >= sizeof header) return WriteFailed();
        outRowBytes_ = info.mode == ImageMode::Indexed ? (size_t)info.width * 3 : hostkit::RowBytes(info);
        // No bigger than the whole file, so small images stay small; one
        // spare byte lets the palette expansion store four bytes at a time.
        size_t total = (size_t)n + outRowBytes_ * (size_t)info.height;
        buffer_.resize(std::max(std::min(total, kBufferBytes), outRowBytes_) + 1);
        used_ = 0;
        if (info.mode == ImageMode::Indexed) {
            for (int i = 0; i < 256; ++i) {
                const hostkit::Color& c = info.palette[i];
                colours_[i][0] = c.r;
                colours_[i][1] = c.g;
                colours_[i][2] = c.b;
            }
        }
        return Append(reinterpret_cast<const uint8_t*>(header), (size_t)n);
    }

    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        if (count <= 0) return Status::Ok();
        if (info_.mode == ImageMode::Indexed) {
            for (int k = 0; k < count; ++k) {
                if (Capacity() - used_ < outRowBytes_ && !Flush()) return WriteFailed();
                ExpandIndexed(rows + (size_t)k * stride, buffer_.data() + used_);
                used_ += outRowBytes_;
            }
            return Status::Ok();
        }
        if (stride == outRowBytes_) return Append(rows, outRowBytes_ * (size_t)count);
        for (int k = 0; k < count; ++k) {
            Status s = Append(rows + (size_t)k * stride, outRowBytes_);
            if (!s.ok()) return s;
        }
        return Status::Ok();
    }

    Status End() override {
        if (!Flush() || std::fflush(out_) != 0 || std::ferror(out_)) return WriteFailed();
        return Status::Ok();
    }

private:
    static Status WriteFailed() { return Status::Fail("cannot write the PNM file (disk full or write error)"); }

    // The buffer less its spare byte.
    size_t Capacity() const { return buffer_.size() - 1; }

    bool Flush() {
        if (used_ == 0) return true;
        bool ok = std::fwrite(buffer_.data(), 1, used_, out_) == used_;
        used_ = 0;
        return ok;
    }

    // Copies into the buffer; a block at least as large as the buffer goes
    // to the file directly once the buffer is empty.
    Status Append(const uint8_t* data, size_t n) {
        while (n > 0) {
            if (used_ == 0 && n >= Capacity()) {
                if (std::fwrite(data, 1, n, out_) != n) return WriteFailed();
                return Status::Ok();
            }
            size_t take = std::min(n, Capacity() - used_);
            std::memcpy(buffer_.data() + used_, data, take);
            used_ += take;
            data += take;
            n -= take;
            if (used_ == Capacity() && !Flush()) return WriteFailed();
        }
        return Status::Ok();
    }

    // On little-endian machines four pixels are joined into three words
    // from their palette entries; the rest store an entry's four bytes and
    // advance three, overwriting the byte after the row, which the spare
    // byte allows.
    void ExpandIndexed(const uint8_t* in, uint8_t* out) const {
        const size_t width = (size_t)info_.width;
        size_t x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; x + 4 <= width; x += 4, out += 12) {
                uint32_t a, b, c, d;
                std::memcpy(&a, colours_[in[x]], 4);
                std::memcpy(&b, colours_[in[x + 1]], 4);
                std::memcpy(&c, colours_[in[x + 2]], 4);
                std::memcpy(&d, colours_[in[x + 3]], 4);
                const uint32_t words[3] = {a | b << 24, b >> 8 | c << 16, c >> 16 | d << 8};
                std::memcpy(out, words, 12);
            }
        }
        for (; x < width; ++x, out += 3) std::memcpy(out, colours_[in[x]], 4);
    }

    std::FILE* out_;
    ImageInfo info_;
    size_t outRowBytes_ = 0;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint8_t colours_[256][4] = {};
};

}  // namespace

std::unique_ptr<hostkit::ImageSink> NewPnmWriter(std::FILE* out) { return std::make_unique<PnmWriter>(out); }

}  // namespace imageio

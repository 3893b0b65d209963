// PNM reader: P1 to P6. Samples of any maxval are scaled to 0..255;
// two-byte samples (maxval above 255) are big-endian. Binary data are read
// in large blocks, straight into the caller's rows when the samples need no
// scaling.
#include "imageio.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace imageio {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

constexpr size_t kBufferBytes = size_t{1} << 20;
// Requests at least this large skip the buffer and go to fread directly.
constexpr size_t kDirectBytes = size_t{16} << 10;

class PnmReader : public hostkit::ImageSource {
public:
    explicit PnmReader(std::FILE* in) : in_(in) {}
    ~PnmReader() override { std::fclose(in_); }

    Status Open() {
        if (std::fseek(in_, 0, SEEK_SET) != 0) return Status::Fail("cannot go back to the start of the file");
        int p = std::fgetc(in_), kind = std::fgetc(in_);
        if (p != 'P' || kind < '1' || kind > '6') return Status::Fail("not a PNM file");
        kind_ = kind - '0';
        ascii_ = kind_ <= 3;
        long width = 0, height = 0, maxval = 1;
        if (!ReadNumber(&width) || !ReadNumber(&height) || (kind_ != 1 && kind_ != 4 && !ReadNumber(&maxval)))
            return Status::Fail("damaged PNM header");
        if (width <= 0 || height <= 0 || width > 0x7fffffff / 3 || height > 0x7fffffff)
            return Status::Fail("the PNM header gives an impossible size");
        if (maxval <= 0 || maxval > 65535) return Status::Fail("the PNM header gives an impossible maximum value");
        // Exactly one whitespace byte separates a binary header from the data.
        if (!ascii_ && !std::isspace(std::fgetc(in_))) return Status::Fail("damaged PNM header");
        maxval_ = (int)maxval;
        info_ = ImageInfo{};
        info_.width = (int32_t)width;
        info_.height = (int32_t)height;
        info_.mode = (kind_ == 1 || kind_ == 4) ? ImageMode::Bitmap : (kind_ == 2 || kind_ == 5) ? ImageMode::Gray : ImageMode::RGB;
        size_t samples = (size_t)width * (info_.mode == ImageMode::RGB ? 3 : 1);
        size_t sampleBytes = maxval_ > 255 ? 2 : 1;
        rowBytes_ = hostkit::RowBytes(info_);
        raw_.resize(kind_ == 4 ? rowBytes_ : samples * sampleBytes);
        // Whole rows copy as they are when no sample needs scaling.
        plain_ = kind_ == 4 || (!ascii_ && maxval_ == 255);
        for (int v = 0; v < 256; ++v) scale8_[v] = Scale(v);
        if (!ascii_) buffer_.resize(std::max<size_t>(std::min(raw_.size() * (size_t)height, kBufferBytes), 1));
        bufferPos_ = bufferEnd_ = 0;
        nextRow_ = 0;
        return Status::Ok();
    }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        if (plain_ && stride == rowBytes_ && count > 0 && count <= info_.height - nextRow_) {
            if (!ReadExact(rows, rowBytes_ * (size_t)count)) return Short();
            nextRow_ += count;
            return Status::Ok();
        }
        for (int k = 0; k < count; ++k) {
            if (nextRow_ >= info_.height) return Status::Fail("more rows asked for than the image has");
            Status s = ReadRow(rows + (size_t)k * stride);
            if (!s.ok()) return s;
            nextRow_++;
        }
        return Status::Ok();
    }

    Status Rewind() override { return Open(); }

private:
    static Status Short() { return Status::Fail("the PNM file ends before the image does"); }

    // A header number after whitespace and # comments.
    bool ReadNumber(long* value) {
        int c = std::fgetc(in_);
        for (;;) {
            if (c == '#') {
                while (c != '\n' && c != EOF) c = std::fgetc(in_);
            } else if (c != EOF && std::isspace(c)) {
                c = std::fgetc(in_);
            } else {
                break;
            }
        }
        if (c == EOF || !std::isdigit(c)) return false;
        long v = 0;
        while (c != EOF && std::isdigit(c)) {
            if (v < 100000000) v = v * 10 + (c - '0');
            c = std::fgetc(in_);
        }
        // The byte after a number is whitespace; a binary header needs it
        // to be consumed only once, so put it back for Open to take.
        if (c != EOF) std::ungetc(c, in_);
        *value = v;
        return true;
    }

    uint8_t Scale(long v) const {
        if (v > maxval_) v = maxval_;
        if (maxval_ == 255) return (uint8_t)v;
        return (uint8_t)((v * 255 + maxval_ / 2) / maxval_);
    }

    // n bytes of binary data: what the buffer holds, then either straight
    // from the file (large requests) or through a refilled buffer.
    bool ReadExact(uint8_t* out, size_t n) {
        size_t have = std::min(n, bufferEnd_ - bufferPos_);
        std::memcpy(out, buffer_.data() + bufferPos_, have);
        bufferPos_ += have;
        out += have;
        n -= have;
        if (n == 0) return true;
        if (n >= kDirectBytes) return std::fread(out, 1, n, in_) == n;
        bufferEnd_ = std::fread(buffer_.data(), 1, buffer_.size(), in_);
        bufferPos_ = std::min(n, bufferEnd_);
        std::memcpy(out, buffer_.data(), bufferPos_);
        return bufferPos_ == n;
    }

    Status ReadRow(uint8_t* out) {
        const size_t width = (size_t)info_.width;
        if (plain_) {
            if (!ReadExact(out, rowBytes_)) return Short();
            return Status::Ok();
        }
        if (kind_ == 1) {
            // ASCII bits: 1 = black, digits may run together.
            std::fill(out, out + hostkit::RowBytes(info_), 0);
            for (size_t x = 0; x < width; ++x) {
                int c;
                do c = SkipCommentsGet(); while (c != EOF && std::isspace(c));
                if (c != '0' && c != '1') return c == EOF ? Short() : Status::Fail("damaged PBM data");
                if (c == '1') out[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            }
            return Status::Ok();
        }
        size_t samples = width * (info_.mode == ImageMode::RGB ? 3 : 1);
        if (ascii_) {
            for (size_t i = 0; i < samples; ++i) {
                long v;
                if (!ReadNumber(&v)) return std::feof(in_) ? Short() : Status::Fail("damaged PNM data");
                out[i] = Scale(v);
            }
            return Status::Ok();
        }
        if (maxval_ > 255) {
            if (!ReadExact(raw_.data(), raw_.size())) return Short();
            for (size_t i = 0; i < samples; ++i) out[i] = Scale((long)raw_[2 * i] << 8 | raw_[2 * i + 1]);
        } else {
            if (!ReadExact(out, samples)) return Short();
            for (size_t i = 0; i < samples; ++i) out[i] = scale8_[out[i]];
        }
        return Status::Ok();
    }

    int SkipCommentsGet() {
        int c = std::fgetc(in_);
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::fgetc(in_);
        return c;
    }

    std::FILE* in_;
    ImageInfo info_;
    int kind_ = 0;
    bool ascii_ = false;
    int maxval_ = 255;
    bool plain_ = false;
    size_t rowBytes_ = 0;
    uint8_t scale8_[256] = {};
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> buffer_;
    size_t bufferPos_ = 0, bufferEnd_ = 0;
    int nextRow_ = 0;
};

}  // namespace

std::unique_ptr<hostkit::ImageSource> NewPnmReader(std::FILE* in, hostkit::Status* status, Warnings*) {
    auto reader = std::make_unique<PnmReader>(in);
    *status = reader->Open();
    if (!status->ok()) return nullptr;
    return reader;
}

}  // namespace imageio

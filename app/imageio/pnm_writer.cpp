// PNM writer: binary PBM, PGM or PPM by the image's mode.
#include "imageio.h"

#include <vector>

namespace imageio {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

class PnmWriter : public hostkit::ImageSink {
public:
    explicit PnmWriter(std::FILE* out) : out_(out) {}

    Status Begin(const ImageInfo& info) override {
        info_ = info;
        if (info.width <= 0 || info.height <= 0) return Status::Fail("the image has no pixels");
        // PBM's 1 = black is the canonical bitmap row as it is.
        const char* magic = info.mode == ImageMode::Bitmap ? "P4" : info.mode == ImageMode::Gray ? "P5" : "P6";
        int n = info.mode == ImageMode::Bitmap
                    ? std::fprintf(out_, "%s\n%d %d\n", magic, info.width, info.height)
                    : std::fprintf(out_, "%s\n%d %d\n255\n", magic, info.width, info.height);
        if (n < 0) return WriteFailed();
        if (info.mode == ImageMode::Indexed) expanded_.resize((size_t)info.width * 3);
        return Status::Ok();
    }

    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        size_t rowBytes = hostkit::RowBytes(info_);
        for (int k = 0; k < count; ++k) {
            const uint8_t* row = rows + (size_t)k * stride;
            size_t n = rowBytes;
            if (info_.mode == ImageMode::Indexed) {
                for (int x = 0; x < info_.width; ++x) {
                    const hostkit::Color& c = info_.palette[row[x]];
                    expanded_[(size_t)x * 3] = c.r;
                    expanded_[(size_t)x * 3 + 1] = c.g;
                    expanded_[(size_t)x * 3 + 2] = c.b;
                }
                row = expanded_.data();
                n = expanded_.size();
            }
            if (std::fwrite(row, 1, n, out_) != n) return WriteFailed();
        }
        return Status::Ok();
    }

    Status End() override {
        if (std::fflush(out_) != 0 || std::ferror(out_)) return WriteFailed();
        return Status::Ok();
    }

private:
    static Status WriteFailed() { return Status::Fail("cannot write the PNM file (disk full or write error)"); }

    std::FILE* out_;
    ImageInfo info_;
    std::vector<uint8_t> expanded_;
};

}  // namespace

std::unique_ptr<hostkit::ImageSink> NewPnmWriter(std::FILE* out) { return std::make_unique<PnmWriter>(out); }

}  // namespace imageio

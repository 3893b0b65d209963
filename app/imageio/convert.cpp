// Conversions between the canonical image modes, as a source that wraps
// another. Every conversion goes through RGB rows: the source's rows are
// expanded to RGB, then reduced to the target mode. One routine per
// direction keeps the per-pixel loops free of mode branches.
#include "imageio.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace imageio {
namespace {

using hostkit::Color;
using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) { return (uint8_t)((299 * r + 587 * g + 114 * b + 500) / 1000); }

uint32_t Pack(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t)r << 16 | (uint32_t)g << 8 | b; }

// ---- expanding to RGB

void BitmapToRgb(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < info.width; ++x) {
        uint8_t v = (in[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
    }
}

void GrayToRgb(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < info.width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
}

void IndexedToRgb(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < info.width; ++x) {
        const Color& c = info.palette[in[x]];
        out[3 * x] = c.r;
        out[3 * x + 1] = c.g;
        out[3 * x + 2] = c.b;
    }
}

void RgbToRgb(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    std::copy(in, in + (size_t)info.width * 3, out);
}

using ExpandRow = void (*)(const ImageInfo&, const uint8_t*, uint8_t*);

ExpandRow ExpanderFor(ImageMode mode) {
    switch (mode) {
        case ImageMode::Bitmap: return BitmapToRgb;
        case ImageMode::Gray: return GrayToRgb;
        case ImageMode::Indexed: return IndexedToRgb;
        case ImageMode::RGB: return RgbToRgb;
    }
    return RgbToRgb;
}

// ---- reducing from RGB

void RgbToGray(int width, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x) out[x] = Luma(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
}

void RgbToBitmap(int width, const uint8_t* in, uint8_t* out) {
    std::fill(out, out + (width + 7) / 8, 0);
    for (int x = 0; x < width; ++x)
        if (Luma(in[3 * x], in[3 * x + 1], in[3 * x + 2]) < 128) out[x / 8] |= (uint8_t)(0x80 >> (x % 8));
}

class ConvertingSource : public hostkit::ImageSource {
public:
    ConvertingSource(std::unique_ptr<hostkit::ImageSource> source, ImageMode to)
        : source_(std::move(source)), expand_(ExpanderFor(source_->Info().mode)) {
        info_ = source_->Info();
        info_.mode = to;
        if (to != ImageMode::Indexed) {
            info_.palette = {};
            info_.paletteSize = 0;
        }
        rowBytes_ = hostkit::RowBytes(source_->Info());
        in_.resize(rowBytes_);
        rgb_.resize((size_t)info_.width * 3);
    }

    // Indexed targets: one pass over the source to collect its colours.
    Status BuildPalette() {
        for (int y = 0; y < info_.height; ++y) {
            Status s = NextRgbRow();
            if (!s.ok()) return s;
            for (int x = 0; x < info_.width; ++x) {
                uint32_t c = Pack(rgb_[3 * x], rgb_[3 * x + 1], rgb_[3 * x + 2]);
                if (index_.count(c)) continue;
                if (index_.size() == 256)
                    return Status::Fail("the image has more than 256 colours, too many for an indexed image");
                info_.palette[index_.size()] = {rgb_[3 * x], rgb_[3 * x + 1], rgb_[3 * x + 2]};
                index_.emplace(c, (uint8_t)index_.size());
            }
        }
        info_.paletteSize = std::max<int>((int)index_.size(), 1);
        return source_->Rewind();
    }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        for (int k = 0; k < count; ++k) {
            Status s = NextRgbRow();
            if (!s.ok()) return s;
            uint8_t* out = rows + (size_t)k * stride;
            switch (info_.mode) {
                case ImageMode::Bitmap: RgbToBitmap(info_.width, rgb_.data(), out); break;
                case ImageMode::Gray: RgbToGray(info_.width, rgb_.data(), out); break;
                case ImageMode::RGB: std::copy(rgb_.begin(), rgb_.end(), out); break;
                case ImageMode::Indexed:
                    for (int x = 0; x < info_.width; ++x) {
                        auto it = index_.find(Pack(rgb_[3 * x], rgb_[3 * x + 1], rgb_[3 * x + 2]));
                        if (it == index_.end()) return Status::Fail("the image changed while it was read");
                        out[x] = it->second;
                    }
                    break;
            }
        }
        return Status::Ok();
    }

    Status Rewind() override { return source_->Rewind(); }

private:
    Status NextRgbRow() {
        Status s = source_->ReadRows(in_.data(), rowBytes_, 1);
        if (s.ok()) expand_(source_->Info(), in_.data(), rgb_.data());
        return s;
    }

    std::unique_ptr<hostkit::ImageSource> source_;
    ExpandRow expand_;
    ImageInfo info_;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> in_, rgb_;
    std::unordered_map<uint32_t, uint8_t> index_;
};

}  // namespace

std::unique_ptr<hostkit::ImageSource> ConvertMode(std::unique_ptr<hostkit::ImageSource> source, ImageMode to,
                                                  Status* status) {
    *status = Status::Ok();
    if (source->Info().mode == to) return source;
    auto converted = std::make_unique<ConvertingSource>(std::move(source), to);
    if (to == ImageMode::Indexed) {
        *status = converted->BuildPalette();
        if (!status->ok()) return nullptr;
    }
    return converted;
}

}  // namespace imageio

// Conversions between the canonical image modes, as a source that wraps
// another. Every conversion goes through RGB rows: the source's rows are
// expanded to RGB, then reduced to the target mode. One routine per
// direction keeps the per-pixel loops free of mode branches.
#include "imageio.h"

#include <algorithm>
#include <iterator>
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

// Colour -> palette index for at most 256 colours: open addressing on the
// packed colour in a table small enough to stay in the first-level cache.
class ColourIndex {
public:
    ColourIndex() { std::fill(std::begin(keys_), std::end(keys_), kEmpty); }

    int size() const { return size_; }

    // The slot holding c, or the empty slot where it belongs.
    size_t Slot(uint32_t c) const {
        size_t i = (c * 2654435761u) >> (32 - kBits);
        while (keys_[i] != c && keys_[i] != kEmpty) i = (i + 1) & (kSlots - 1);
        return i;
    }
    bool Holds(size_t slot) const { return keys_[slot] != kEmpty; }
    uint8_t At(size_t slot) const { return values_[slot]; }
    // Gives c the next index, at the slot Slot(c) returned; at most 256.
    uint8_t Add(size_t slot, uint32_t c) {
        keys_[slot] = c;
        values_[slot] = (uint8_t)size_;
        return (uint8_t)size_++;
    }

private:
    static constexpr int kBits = 10;
    static constexpr size_t kSlots = size_t{1} << kBits;
    static constexpr uint32_t kEmpty = 0xffffffffu;  // no packed colour has the top bits set
    uint32_t keys_[kSlots];
    uint8_t values_[kSlots] = {};
    int size_ = 0;
};

// Source rows are converted a chunk of about this many RGB bytes at a time.
constexpr size_t kChunkBytes = size_t{256} << 10;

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
        rgbRowBytes_ = (size_t)info_.width * 3;
        chunkRows_ = (int)std::clamp<size_t>(kChunkBytes / std::max<size_t>(rgbRowBytes_, 1), 1,
                                             (size_t)std::max(info_.height, 1));
        fromRgb_ = source_->Info().mode == ImageMode::RGB;
        if (!fromRgb_) in_.resize(rowBytes_ * (size_t)chunkRows_);
        rgb_.resize(rgbRowBytes_ * (size_t)chunkRows_);
    }

    // Indexed targets: one pass over the source to collect its colours, in
    // the order they first appear.
    Status BuildPalette() {
        for (int y = 0; y < info_.height;) {
            int n = std::min(chunkRows_, info_.height - y);
            Status s = NextRgbRows(n);
            if (!s.ok()) return s;
            const uint8_t* p = rgb_.data();
            uint32_t last = kNoColour;
            for (size_t i = 0, end = rgbRowBytes_ * (size_t)n; i < end; i += 3) {
                uint32_t c = Pack(p[i], p[i + 1], p[i + 2]);
                if (c == last) continue;
                last = c;
                size_t slot = index_.Slot(c);
                if (index_.Holds(slot)) continue;
                if (index_.size() == 256)
                    return Status::Fail("the image has more than 256 colours, too many for an indexed image");
                info_.palette[index_.size()] = {p[i], p[i + 1], p[i + 2]};
                index_.Add(slot, c);
            }
            y += n;
        }
        info_.paletteSize = std::max<int>(index_.size(), 1);
        return source_->Rewind();
    }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        for (int done = 0; done < count;) {
            int n = std::min(chunkRows_, count - done);
            Status s = NextRgbRows(n);
            if (!s.ok()) return s;
            for (int k = 0; k < n; ++k) {
                const uint8_t* rgb = rgb_.data() + (size_t)k * rgbRowBytes_;
                uint8_t* out = rows + (size_t)(done + k) * stride;
                switch (info_.mode) {
                    case ImageMode::Bitmap: RgbToBitmap(info_.width, rgb, out); break;
                    case ImageMode::Gray: RgbToGray(info_.width, rgb, out); break;
                    case ImageMode::RGB: std::copy(rgb, rgb + rgbRowBytes_, out); break;
                    case ImageMode::Indexed:
                        if (!IndexRow(rgb, out)) return Status::Fail("the image changed while it was read");
                        break;
                }
            }
            done += n;
        }
        return Status::Ok();
    }

    Status Rewind() override { return source_->Rewind(); }

private:
    static constexpr uint32_t kNoColour = 0xffffffffu;

    // Runs of one colour are common: only a change of colour is looked up.
    bool IndexRow(const uint8_t* rgb, uint8_t* out) const {
        uint32_t last = kNoColour;
        uint8_t index = 0;
        for (int x = 0; x < info_.width; ++x, rgb += 3) {
            uint32_t c = Pack(rgb[0], rgb[1], rgb[2]);
            if (c != last) {
                size_t slot = index_.Slot(c);
                if (!index_.Holds(slot)) return false;
                index = index_.At(slot);
                last = c;
            }
            out[x] = index;
        }
        return true;
    }

    // The next n rows (n <= chunkRows_) as RGB in rgb_; an RGB source is
    // read into it directly.
    Status NextRgbRows(int n) {
        if (fromRgb_) return source_->ReadRows(rgb_.data(), rgbRowBytes_, n);
        Status s = source_->ReadRows(in_.data(), rowBytes_, n);
        if (!s.ok()) return s;
        for (int k = 0; k < n; ++k)
            expand_(source_->Info(), in_.data() + (size_t)k * rowBytes_, rgb_.data() + (size_t)k * rgbRowBytes_);
        return s;
    }

    std::unique_ptr<hostkit::ImageSource> source_;
    ExpandRow expand_;
    ImageInfo info_;
    size_t rowBytes_ = 0, rgbRowBytes_ = 0;
    int chunkRows_ = 1;
    bool fromRgb_ = false;
    std::vector<uint8_t> in_, rgb_;
    ColourIndex index_;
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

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

// Colour -> palette index for at most 256 colours, indices given in the
// order colours are added: an exact open-addressing table, and in front of
// it a direct-mapped cache large enough that the image's colours rarely
// evict each other, so most pixels cost one load and one compare.
class ColourIndex {
public:
    ColourIndex() {
        std::fill(std::begin(keys_), std::end(keys_), kEmpty);
        std::fill(std::begin(cacheKeys_), std::end(cacheKeys_), kEmpty);
    }

    int size() const { return size_; }

    // Indexes n RGB pixels into out, adding new colours to palette;
    // false when there would be a 257th.
    bool IndexPixels(const uint8_t* rgb, size_t n, uint8_t* __restrict out, std::array<Color, 256>& palette) {
        const uint32_t* keys = cacheKeys_;
        const uint8_t* values = cacheValues_;
        for (size_t i = 0; i < n; ++i, rgb += 3) {
            uint32_t c = Pack(rgb[0], rgb[1], rgb[2]);
            size_t line = CacheLine(c);
            if (keys[line] == c) [[likely]] {
                out[i] = values[line];
                continue;
            }
            int known = size_;
            int found = FindOrAdd(c);
            if (found < 0) return false;
            if (size_ != known) palette[found] = {rgb[0], rgb[1], rgb[2]};
            out[i] = (uint8_t)found;
        }
        return true;
    }

private:
    static size_t CacheLine(uint32_t c) { return (c * 2654435761u) >> (32 - kCacheBits); }

    // c's index, adding it if it is new; -1 when it would be the 257th.
    int FindOrAdd(uint32_t c) {
        size_t line = CacheLine(c);
        if (cacheKeys_[line] == c) return cacheValues_[line];
        size_t i = (c * 2654435761u) >> (32 - kBits);
        while (keys_[i] != c && keys_[i] != kEmpty) i = (i + 1) & (kSlots - 1);
        if (keys_[i] == kEmpty) {
            if (size_ == 256) return -1;
            keys_[i] = c;
            values_[i] = (uint8_t)size_++;
        }
        cacheKeys_[line] = c;
        cacheValues_[line] = values_[i];
        return values_[i];
    }

    static constexpr int kBits = 10;
    static constexpr size_t kSlots = size_t{1} << kBits;
    static constexpr int kCacheBits = 15;
    static constexpr uint32_t kEmpty = 0xffffffffu;  // no packed colour has the top bits set
    uint32_t keys_[kSlots];
    uint8_t values_[kSlots] = {};
    uint32_t cacheKeys_[size_t{1} << kCacheBits];
    uint8_t cacheValues_[size_t{1} << kCacheBits] = {};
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

    // Indexed targets: one pass over the source collects its colours, in
    // the order they first appear, and keeps the index rows it makes in a
    // temporary file; every later pass reads those instead of converting
    // the source again.
    Status BuildPalette() {
        auto index = std::make_unique<ColourIndex>();
        indexed_ = std::make_unique<SpooledImage>();
        Status s = indexed_->Begin(info_);
        std::vector<uint8_t> rows((size_t)info_.width * (size_t)chunkRows_);
        for (int y = 0; s.ok() && y < info_.height;) {
            int n = std::min(chunkRows_, info_.height - y);
            s = NextRgbRows(n);
            if (!s.ok()) break;
            if (!index->IndexPixels(rgb_.data(), (size_t)info_.width * (size_t)n, rows.data(), info_.palette))
                return Status::Fail("the image has more than 256 colours, too many for an indexed image");
            s = indexed_->WriteRows(rows.data(), (size_t)info_.width, n);
            y += n;
        }
        if (s.ok()) s = indexed_->End();
        if (!s.ok()) return s;
        info_.paletteSize = std::max<int>(index->size(), 1);
        // The source is not read again.
        source_.reset();
        return Status::Ok();
    }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        if (indexed_) return indexed_->ReadRows(rows, stride, count);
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
                    case ImageMode::Indexed: return Status::Fail("the image's colours have not been collected");
                }
            }
            done += n;
        }
        return Status::Ok();
    }

    Status Rewind() override { return indexed_ ? indexed_->Rewind() : source_->Rewind(); }

private:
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
    std::unique_ptr<SpooledImage> indexed_;  // indexed targets, once built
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

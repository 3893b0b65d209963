// Conversions between the canonical image modes: a row converter, and a
// source and a sink that wrap another with it. Conversions to RGB and RGBA
// go through RGB rows, conversions to grey and black and white through
// rows of luma (an indexed image's by a table of its palette's lumas, one
// load a pixel). One routine per direction keeps the per-pixel loops free
// of mode branches. Indexed targets need the whole image first (its
// colours), so they are a source only.
#include "imageio.h"

#include "byte_lookup.h"
#include "color_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace imageio {
namespace {

using hostkit::Color;
using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) { return (uint8_t)((299 * r + 587 * g + 114 * b + 500) / 1000); }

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

// Alpha is dropped: the colours are kept as they are, not composed over a
// background.
void RgbaToRgb(const ImageInfo& info, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < info.width; ++x) {
        out[3 * x] = in[4 * x];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x + 2];
    }
}

using ExpandRow = void (*)(const ImageInfo&, const uint8_t*, uint8_t*);

ExpandRow ExpanderFor(ImageMode mode) {
    switch (mode) {
        case ImageMode::Bitmap: return BitmapToRgb;
        case ImageMode::Gray: return GrayToRgb;
        case ImageMode::Indexed: return IndexedToRgb;
        case ImageMode::RGB: return RgbToRgb;
        case ImageMode::RGBA: return RgbaToRgb;
    }
    return RgbToRgb;
}

// ---- luma, for grey and black and white

void RgbToGray(int width, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x) out[x] = Luma(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
}

void RgbaToGray(int width, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x) out[x] = Luma(in[4 * x], in[4 * x + 1], in[4 * x + 2]);
}

void BitmapToGray(int width, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x) out[x] = (in[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
}

// A row's luma: into out, or the row itself when it is grey already.
class LumaRows {
public:
    explicit LumaRows(const ImageInfo& from) : from_(from) {
        if (from.mode == ImageMode::Indexed) {
            for (int i = 0; i < 256; ++i) {
                table_[i] = Luma(from.palette[i].r, from.palette[i].g, from.palette[i].b);
                identity_ = identity_ && table_[i] == i;
            }
        }
    }

    const uint8_t* Of(const uint8_t* in, uint8_t* out) const {
        const int width = from_.width;
        switch (from_.mode) {
            case ImageMode::Gray: return in;
            case ImageMode::Indexed:
                // A grey ramp's indices are their lumas already.
                if (identity_) return in;
                LookUpBytes(table_, in, out, (size_t)width);
                break;
            case ImageMode::Bitmap: BitmapToGray(width, in, out); break;
            case ImageMode::RGB: RgbToGray(width, in, out); break;
            case ImageMode::RGBA: RgbaToGray(width, in, out); break;
        }
        return out;
    }

private:
    ImageInfo from_;
    uint8_t table_[256] = {};
    bool identity_ = true;
};

// ---- reducing from RGB

void RgbToRgba(int width, const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        out[4 * x] = in[3 * x];
        out[4 * x + 1] = in[3 * x + 1];
        out[4 * x + 2] = in[3 * x + 2];
        out[4 * x + 3] = 255;
    }
}

// Black and white at a fixed level of luma, or by Floyd-Steinberg error
// diffusion, whose error rows carry from one row to the next.
class BitmapReducer {
public:
    BitmapReducer(int width, const Reduction& reduction)
        : width_(width), dither_(reduction.dither),
          level_((std::clamp(reduction.threshold, 0, 100) * 255 + 50) / 100) {
        if (dither_) {
            error_.assign((size_t)width + 2, 0);
            next_.assign((size_t)width + 2, 0);
        }
    }

    void Restart() {
        std::fill(error_.begin(), error_.end(), 0);
        std::fill(next_.begin(), next_.end(), 0);
    }

    // One row of luma to packed bits, 1 = black.
    void Reduce(const uint8_t* luma, uint8_t* out) {
        std::fill(out, out + (width_ + 7) / 8, 0);
        if (!dither_) {
            for (int x = 0; x < width_; ++x)
                if (luma[x] < level_) out[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            return;
        }
        // Errors are in sixteenths; error_[x + 1] belongs to pixel x.
        for (int x = 0; x < width_; ++x) {
            int want = luma[x] * 16 + error_[(size_t)x + 1];
            bool black = want < 128 * 16;
            if (black) out[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            int err = (want - (black ? 0 : 255 * 16)) / 16;
            error_[(size_t)x + 2] += err * 7;
            next_[(size_t)x] += err * 3;
            next_[(size_t)x + 1] += err * 5;
            next_[(size_t)x + 2] += err;
        }
        error_.swap(next_);
        std::fill(next_.begin(), next_.end(), 0);
    }

private:
    int width_;
    bool dither_;
    int level_;
    std::vector<int> error_, next_;
};

// Rows of one mode to rows of another (not indexed), in order from the
// first: dithering carries error from row to row.
class RowConverter {
public:
    RowConverter(const ImageInfo& from, ImageMode to, const Reduction& reduction)
        : from_(from), to_(to), expand_(ExpanderFor(from.mode)), luma_(from), bitmap_(from.width, reduction) {
        if (to == ImageMode::RGBA) scratch_.resize((size_t)from.width * 3);
        if (to == ImageMode::Bitmap) scratch_.resize((size_t)from.width);
    }

    void Restart() { bitmap_.Restart(); }

    void Convert(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, int count) {
        for (int k = 0; k < count; ++k, in += inStride, out += outStride) {
            switch (to_) {
                case ImageMode::RGB: expand_(from_, in, out); break;
                case ImageMode::RGBA:
                    expand_(from_, in, scratch_.data());
                    RgbToRgba(from_.width, scratch_.data(), out);
                    break;
                case ImageMode::Gray:
                    if (const uint8_t* luma = luma_.Of(in, out); luma != out)
                        std::copy(luma, luma + from_.width, out);
                    break;
                case ImageMode::Bitmap: bitmap_.Reduce(luma_.Of(in, scratch_.data()), out); break;
                case ImageMode::Indexed: break;  // a source of its own
            }
        }
    }

private:
    ImageInfo from_;
    ImageMode to_;
    ExpandRow expand_;
    LumaRows luma_;
    BitmapReducer bitmap_;
    std::vector<uint8_t> scratch_;
};

ImageInfo InfoAs(const ImageInfo& info, ImageMode mode) {
    ImageInfo out = info;
    out.mode = mode;
    if (mode != ImageMode::Indexed) {
        // What is known of the palette goes with it: an image indexed again
        // from these pixels has a palette of its own.
        out.palette = {};
        out.paletteSize = 0;
        out.everyIndexUsed = false;
    }
    return out;
}

// Source rows are converted a chunk of about this many bytes at a time.
constexpr size_t kChunkBytes = size_t{256} << 10;

int ChunkRows(size_t rowBytes, int height) {
    return (int)std::clamp<size_t>(kChunkBytes / std::max<size_t>(rowBytes, 1), 1, (size_t)std::max(height, 1));
}

// Calls step(first, n) for count rows, n at most chunk at a time, until a
// step fails.
template <typename Step>
Status InChunks(int count, int chunk, Step step) {
    for (int done = 0; done < count;) {
        int n = std::min(chunk, count - done);
        Status s = step(done, n);
        if (!s.ok()) return s;
        done += n;
    }
    return Status::Ok();
}

class ConvertingSource : public hostkit::ImageSource {
public:
    ConvertingSource(std::unique_ptr<hostkit::ImageSource> source, ImageMode to, const Reduction& reduction)
        : source_(std::move(source)), info_(InfoAs(source_->Info(), to)), rows_(source_->Info(), to, reduction),
          rowBytes_(hostkit::RowBytes(source_->Info())) {
        in_.resize(rowBytes_ * (size_t)ChunkRows(rowBytes_, info_.height));
    }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        return InChunks(count, (int)(in_.size() / std::max<size_t>(rowBytes_, 1)), [&](int first, int n) {
            Status s = source_->ReadRows(in_.data(), rowBytes_, n);
            if (s.ok()) rows_.Convert(in_.data(), rowBytes_, rows + (size_t)first * stride, stride, n);
            return s;
        });
    }

    Status Rewind() override {
        rows_.Restart();
        return source_->Rewind();
    }

private:
    std::unique_ptr<hostkit::ImageSource> source_;
    ImageInfo info_;
    RowConverter rows_;
    size_t rowBytes_;
    std::vector<uint8_t> in_;
};

class ConvertingSink : public hostkit::ImageSink {
public:
    ConvertingSink(std::unique_ptr<hostkit::ImageSink> next, ImageMode to, const Reduction& reduction)
        : next_(std::move(next)), to_(to), reduction_(reduction) {}

    Status Begin(const ImageInfo& info) override {
        ImageInfo out = InfoAs(info, to_);
        from_ = info;
        rows_ = std::make_unique<RowConverter>(info, to_, reduction_);
        outRowBytes_ = hostkit::RowBytes(out);
        out_.resize(outRowBytes_ * (size_t)ChunkRows(outRowBytes_, info.height));
        return next_->Begin(out);
    }

    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        return InChunks(count, (int)(out_.size() / std::max<size_t>(outRowBytes_, 1)), [&](int first, int n) {
            // Converted where the next sink keeps its rows, when it can.
            uint8_t* out = next_->RowSpace(n);
            if (out == nullptr) out = out_.data();
            rows_->Convert(rows + (size_t)first * stride, stride, out, outRowBytes_, n);
            return next_->WriteRows(out, outRowBytes_, n);
        });
    }

    // The converter looks every index up in the palette: reordered, it
    // takes the flipped ones.
    bool TakesFlippedIndices(uint8_t flip) override {
        if (!rows_ || from_.mode != ImageMode::Indexed) return false;
        ImageInfo flipped = from_;
        for (size_t i = 0; i < flipped.palette.size(); ++i) flipped.palette[i] = from_.palette[i ^ flip];
        rows_ = std::make_unique<RowConverter>(flipped, to_, reduction_);
        return true;
    }

    Status End() override { return next_->End(); }

private:
    std::unique_ptr<hostkit::ImageSink> next_;
    ImageMode to_;
    Reduction reduction_;
    ImageInfo from_;
    std::unique_ptr<RowConverter> rows_;
    size_t outRowBytes_ = 0;
    std::vector<uint8_t> out_;
};

// An indexed image kept as index rows in a temporary file, with the palette
// found for them: every pass of a save reads the rows instead of indexing
// the source again.
class IndexedRows : public hostkit::ImageSource {
public:
    explicit IndexedRows(const ImageInfo& info) : info_(InfoAs(info, ImageMode::Indexed)) {}

    SpooledImage& rows() { return rows_; }
    ImageInfo& info() { return info_; }

    const ImageInfo& Info() const override { return info_; }
    Status ReadRows(uint8_t* rows, size_t stride, int count) override { return rows_.ReadRows(rows, stride, count); }
    Status Rewind() override { return rows_.Rewind(); }

private:
    ImageInfo info_;
    SpooledImage rows_;
};

// Indexes the RGB rows of rgb with their own colours, in the order they
// first appear, into *out; *tooMany is set (and nothing more done) when
// there are more than limit of them.
Status IndexExactly(hostkit::ImageSource& rgb, int limit, IndexedRows* out, bool* tooMany) {
    const ImageInfo& info = rgb.Info();
    auto index = std::make_unique<ColorIndex>(limit);
    int chunk = ChunkRows((size_t)info.width * 3, info.height);
    std::vector<uint8_t> pixels((size_t)info.width * 3 * (size_t)chunk + ColorIndex::kReadPast);
    std::vector<uint8_t> indices((size_t)info.width * (size_t)chunk);
    *tooMany = false;
    Status s = out->rows().Begin(out->info());
    for (int y = 0; s.ok() && y < info.height;) {
        int n = std::min(chunk, info.height - y);
        s = rgb.ReadRows(pixels.data(), (size_t)info.width * 3, n);
        if (!s.ok()) break;
        if (!index->IndexPixels(pixels.data(), (size_t)info.width * (size_t)n, indices.data(), out->info().palette)) {
            *tooMany = true;
            return Status::Ok();
        }
        s = out->rows().WriteRows(indices.data(), (size_t)info.width, n);
        y += n;
    }
    if (s.ok()) s = out->rows().End();
    out->info().paletteSize = std::max(index->size(), 1);
    // Colours are added as pixels show them.
    out->info().everyIndexUsed = index->size() > 0;
    return s;
}

std::unique_ptr<hostkit::ImageSource> ToIndexed(std::unique_ptr<hostkit::ImageSource> source, Status* status,
                                                const Reduction& reduction, Warnings* notes) {
    const int limit = reduction.colors > 0 ? std::min(reduction.colors, 256) : 256;
    const ImageInfo& info = source->Info();
    if (info.mode == ImageMode::Indexed && info.paletteSize <= limit) return source;
    std::unique_ptr<hostkit::ImageSource> rgb =
        info.mode == ImageMode::RGB ? std::move(source)
                                    : std::make_unique<ConvertingSource>(std::move(source), ImageMode::RGB, Reduction{});
    auto indexed = std::make_unique<IndexedRows>(rgb->Info());
    bool tooMany = false;
    *status = IndexExactly(*rgb, limit, indexed.get(), &tooMany);
    if (!status->ok()) return nullptr;
    if (!tooMany) return indexed;

    if (!reduction.quantizer) {
        *status = Status::Fail("the image has more than " + std::to_string(limit) +
                               " colours, too many for an indexed image");
        return nullptr;
    }
    *status = rgb->Rewind();
    if (status->ok())
        *status = reduction.quantizer(*rgb, limit, reduction.dither, &indexed->rows(), &indexed->info());
    if (!status->ok()) return nullptr;
    if (notes && reduction.colors == 0)
        notes->push_back("the image has more than 256 colours: reduced to 256 (--colors N chooses how many)");
    return indexed;
}

}  // namespace

std::unique_ptr<hostkit::ImageSource> ConvertMode(std::unique_ptr<hostkit::ImageSource> source, ImageMode to,
                                                  Status* status, const Reduction& reduction, Warnings* notes) {
    *status = Status::Ok();
    if (to == ImageMode::Indexed) return ToIndexed(std::move(source), status, reduction, notes);
    if (source->Info().mode == to) return source;
    return std::make_unique<ConvertingSource>(std::move(source), to, reduction);
}

std::unique_ptr<hostkit::ImageSink> NewConvertingSink(std::unique_ptr<hostkit::ImageSink> next, ImageMode to,
                                                      const Reduction& reduction) {
    return std::make_unique<ConvertingSink>(std::move(next), to, reduction);
}

}  // namespace imageio

/*
 * Builds a PCX file in memory from rows that the supplier gives on request. SavePcx checks the
 * request, wraps the supplier in a SuppliedSource, settles the mode, and sends the source through
 * ConvertMode to SavePcxToBytes. When RGBA rows come without a mode, ChooseMode first reads the
 * whole image and rewinds, so the supplier must be able to give the same rows again from the top.
 * A step that fails leaves its status in the outcome and ends the save.
 */
#include "save_image.h"

#include "imageio.h"
#include "pcx_output.h"
#include "web_session.h"

#include <algorithm>
#include <unordered_set>

namespace web {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

// 262144 bytes, the target for one chunk of rows; a single row wider than that still gets a buffer
// of its full size.
constexpr size_t kChunkBytes = size_t{256} << 10;

// The supplier's rows as canonical rows: RGBA without its alpha (noted when
// not opaque), or indices as they are.
class SuppliedSource : public hostkit::ImageSource {
public:
    // *translucent is set when a pixel is not opaque; it outlives the source,
    // which a conversion may drop once it has read every row.
    SuppliedSource(const SaveRequest& request, RowSupplier& supplier, bool* translucent)
        : supplier_(supplier), translucent_(*translucent) {
        info_.width = request.width;
        info_.height = request.height;
        info_.dpiX = info_.dpiY = request.dpi;
        pixelBytes_ = request.indices ? 1 : 4;
        if (request.indices) {
            info_.mode = ImageMode::Indexed;
            // Entries past 256 are dropped, which also keeps the copy inside the palette.
            info_.paletteSize = (int)std::min<size_t>(request.palette.size(), 256);
            std::copy_n(request.palette.begin(), info_.paletteSize, info_.palette.begin());
        } else {
            info_.mode = ImageMode::RGB;
        }
        size_t inRow = (size_t)info_.width * pixelBytes_;
        // At least one row, at most the whole image: 1000 RGBA pixels take 4000 bytes, so 262144 /
        // 4000 gives 65 rows. The inner max calls prevent a division by zero and keep the upper
        // bound from falling below the lower, which clamp requires.
        chunkRows_ =
            (int)std::clamp<size_t>(kChunkBytes / std::max<size_t>(inRow, 1), 1, (size_t)std::max(info_.height, 1));
        staging_.resize(inRow * (size_t)chunkRows_);
    }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        const size_t width = (size_t)info_.width;
        // The caller may ask for more rows than staging_ holds: 100 rows with chunkRows_ at 65
        // become requests for 65 and 35. top_ carries on between calls, so each call continues
        // where the last one ended.
        for (int done = 0; done < count;) {
            int n = std::min(chunkRows_, count - done);
            supplier_.Rows(top_, n, staging_.data());
            for (int k = 0; k < n; ++k) {
                const uint8_t* in = staging_.data() + (size_t)k * width * pixelBytes_;
                uint8_t* out = rows + (size_t)(done + k) * stride;
                if (pixelBytes_ == 1) {
                    std::copy_n(in, width, out);
                    continue;
                }
                for (size_t x = 0; x < width; ++x, in += 4, out += 3) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    // Only ever sets the flag, so one such pixel is remembered through later
                    // chunks and a second pass.
                    translucent_ |= in[3] != 255;
                }
            }
            top_ += n;
            done += n;
        }
        return Status::Ok();
    }

    Status Rewind() override {
        top_ = 0;
        return Status::Ok();
    }

private:
    RowSupplier& supplier_;
    ImageInfo info_;
    size_t pixelBytes_ = 4;
    int chunkRows_ = 1;
    int top_ = 0;
    bool& translucent_;
    std::vector<uint8_t> staging_;
};

// The kind that keeps every pixel of an RGB source: bitmap for black and
// white only, greyscale for greys, indexed for up to 256 colours, else RGB.
Status ChooseMode(hostkit::ImageSource& source, ImageMode* mode) {
    const ImageInfo& info = source.Info();
    const size_t rowBytes = (size_t)info.width * 3;
    const int chunkRows =
        (int)std::clamp<size_t>(kChunkBytes / std::max<size_t>(rowBytes, 1), 1, (size_t)std::max(info.height, 1));
    std::vector<uint8_t> rgb(rowBytes * (size_t)chunkRows);
    bool gray = true, blackWhite = true;
    std::unordered_set<uint32_t> colors;
    for (int y = 0; y < info.height;) {
        int n = std::min(chunkRows, info.height - y);
        if (Status s = source.ReadRows(rgb.data(), rowBytes, n); !s.ok()) return s;
        for (size_t i = 0; i < rowBytes * (size_t)n; i += 3) {
            uint8_t r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
            // Both flags start true and can only fall, so a single pixel decides for the whole
            // image.
            gray &= r == g && g == b;
            // Uses gray as just updated: (255,0,0) clears gray first, so its red of 255 does not
            // count as white.
            blackWhite &= gray && (r == 0 || r == 255);
            // Stops growing at 257 colours, enough to know that a palette of 256 will not do,
            // however large the image is.
            if (colors.size() <= 256) colors.insert((uint32_t)r << 16 | (uint32_t)g << 8 | b);
        }
        y += n;
    }
    *mode = blackWhite             ? ImageMode::Bitmap
            : gray                 ? ImageMode::Gray
            : colors.size() <= 256 ? ImageMode::Indexed
                                   : ImageMode::RGB;
    // Puts the source back at row 0, since the conversion has to read the same rows again.
    return source.Rewind();
}

}  // namespace

SaveOutcome SavePcx(const SaveRequest& request, RowSupplier& supplier) {
    SaveOutcome out;
    // Comes before the source is built, because a negative width cast to size_t would ask for an
    // enormous buffer.
    if (request.width <= 0 || request.height <= 0) {
        out.status = Status::Fail("the image has no pixels");
        return out;
    }
    if (request.indices && request.palette.empty()) {
        out.status = Status::Fail("indices need a palette");
        return out;
    }
    bool translucent = false;
    auto supplied = std::make_unique<SuppliedSource>(request, supplier, &translucent);
    // Indexed or RGB, according to the request; for indices without a requested mode this is
    // already the answer.
    ImageMode mode = supplied->Info().mode;
    if (request.mode) {
        mode = *request.mode;
    } else if (!request.indices) {
        if (out.status = ChooseMode(*supplied, &mode); !out.status.ok()) return out;
    }
    // Recorded before the conversion, so the outcome names the mode even when a later step fails.
    out.mode = mode;
    // Ownership of the supplied source passes to the conversion, so supplied must not be used
    // after this.
    std::unique_ptr<hostkit::ImageSource> source = imageio::ConvertMode(std::move(supplied), mode, &out.status);
    if (!source) return out;

    std::unique_ptr<hostkit::Session> session = NewSession(&out.status);
    if (!session) return out;
    out.status = hostkit::SavePcxToBytes(*session, *source, &out.file);
    // The flag is complete only once the rows have been read, so it is looked at after the save.
    if (translucent && out.status.ok()) out.warnings.push_back("the alpha channel was dropped");
    return out;
}

}  // namespace web

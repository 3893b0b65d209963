// PNG reader: every kind libpng reads, reduced to the four canonical modes.
//   grey 1 bit          -> bitmap (inverted: PNG 0 = black, canonical 1 = black)
//   grey 2/4/8/16 bits  -> greyscale (scaled to 8 bits)
//   palette 1/2/4/8     -> indexed (unpacked to one byte per pixel)
//   RGB 8/16            -> RGB
//   RGB with alpha      -> RGB with alpha
//   grey with alpha     -> RGB with alpha (grey repeated), as PAM's is
// Non-interlaced files are read a row at a time; interlaced ones are decoded
// whole on the first read, since their rows are not complete until the
// last pass.
#include "imageio.h"
#include "png_common.h"

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

namespace imageio {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

// Drives libpng over a file it owns and hands out rows in order. Open sets up the libpng state,
// and ReadHeader fills info_ and requests the transformations that bring rows to the canonical
// layout; ReadRows then copies, inverting bitmaps. libpng reports errors by jumping, so its
// reading calls sit in small bool methods with their own setjmp, whose frame is still live when a
// jump comes. Failed turns the message left in error_ into a Status. Rewind runs Open again from
// the start.
class PngReader : public hostkit::ImageSource {
public:
    explicit PngReader(std::FILE* in) : in_(in) {}
    // libpng's state goes before the file it reads from. The file is closed even when Open failed.
    ~PngReader() override {
        Close();
        std::fclose(in_);
    }

    // Reads the header and sets up the transformations; warnings, when
    // given, hear about what is dropped.
    Status Open(Warnings* warnings) {
        // Rewind comes through here too, so the earlier libpng state must be released first. Close
        // also clears error_, or an old message could be reported for a new failure.
        Close();
        if (std::fseek(in_, 0, SEEK_SET) != 0) return Status::Fail("cannot go back to the start of the file");
        unsigned char signature[8];
        if (std::fread(signature, 1, 8, in_) != 8 || png_sig_cmp(signature, 0, 8) != 0)
            return Status::Fail("not a PNG file");
        // libpng keeps the address of error_, so this object must not move while png_ lives.
        png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &error_, PngOnError, PngOnWarning, nullptr,
                                     PngAllocate, PngFree);
        if (png_) pinfo_ = png_create_info_struct(png_);
        if (!png_ || !pinfo_) return Status::Fail("out of memory");
        if (!ReadHeader()) return Failed();

        // This is about a tRNS chunk; a real alpha channel is kept as RGBA. Rewind passes null, so
        // the note is given once.
        if (warnings && hasTransparency_) warnings->push_back("the transparency is dropped");
        if (interlaced_) {
            // Damage in an interlaced image's data therefore fails Open, while in other files it
            // appears in ReadRows.
            if (!DecodeWhole()) return Failed();
        } else {
            row_.resize(rowBytes_);
        }
        nextRow_ = 0;
        return Status::Ok();
    }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        if (!png_) return Status::Fail("the PNG file is not open");
        size_t outBytes = hostkit::RowBytes(info_);
        for (int k = 0; k < count; ++k) {
            if (nextRow_ >= info_.height) return Status::Fail("more rows asked for than the image has");
            uint8_t* out = rows + (size_t)k * stride;
            const uint8_t* in;
            if (interlaced_) {
                in = whole_.data() + (size_t)nextRow_ * rowBytes_;
            } else {
                if (!ReadRow(row_.data())) return Failed();
                in = row_.data();
            }
            if (info_.mode == ImageMode::Bitmap) {
                // PNG's 0xF0 (four white pixels, four black) becomes 0x0F. The cast is needed
                // because ~ works on an int.
                for (size_t i = 0; i < outBytes; ++i) out[i] = (uint8_t)~in[i];
            } else {
                std::memcpy(out, in, outBytes);
            }
            nextRow_++;
        }
        return Status::Ok();
    }

    Status Rewind() override { return Open(nullptr); }

private:
    bool ReadHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, in_);
        // Open has already consumed the 8 signature bytes, so libpng must not expect them again.
        png_set_sig_bytes(png_, 8);
        png_read_info(png_, pinfo_);
        png_uint_32 width = 0, height = 0;
        int depth = 0, interlace = 0;
        png_get_IHDR(png_, pinfo_, &width, &height, &depth, &colorType_, &interlace, nullptr, nullptr);
        if (width > 0x7fffffff || height > 0x7fffffff) png_error(png_, "the image is too large");
        hasTransparency_ = png_get_valid(png_, pinfo_, PNG_INFO_tRNS) != 0;
        interlaced_ = interlace != PNG_INTERLACE_NONE;

        info_ = ImageInfo{};
        info_.width = (int32_t)width;
        info_.height = (int32_t)height;
        png_uint_32 resX = 0, resY = 0;
        int unit = 0;
        // Without the metre unit the values give only a pixel shape, so the resolution stays
        // unset. 2835 pixels per metre give 2835 * 0.0254, about 72 dpi.
        if (png_get_pHYs(png_, pinfo_, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
            info_.dpiX = resX * 0.0254;
            info_.dpiY = resY * 0.0254;
        }
        if (depth == 16) png_set_scale_16(png_);
        switch (colorType_) {
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                info_.mode = ImageMode::RGBA;
                // The rows become RGB with alpha, but this flag records that they hold no colour,
                // which spares a PGM writer's greyscale note.
                info_.grayColors = true;
                png_set_gray_to_rgb(png_);
                break;
            case PNG_COLOR_TYPE_GRAY:
                if (depth == 1) {
                    info_.mode = ImageMode::Bitmap;
                } else {
                    info_.mode = ImageMode::Gray;
                    // Scales to the full range: 2-bit values 0, 1, 2, 3 become 0, 85, 170, 255.
                    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
                }
                break;
            case PNG_COLOR_TYPE_PALETTE: {
                info_.mode = ImageMode::Indexed;
                // Without unpacking, a row of ten 4-bit pixels would take 5 bytes instead of 10
                // and fail the layout check below.
                if (depth < 8) png_set_packing(png_);
                png_colorp palette = nullptr;
                int count = 0;
                if (png_get_PLTE(png_, pinfo_, &palette, &count) && palette) {
                    for (int i = 0; i < count && i < 256; ++i)
                        info_.palette[i] = {palette[i].red, palette[i].green, palette[i].blue};
                    info_.paletteSize = count < 256 ? count : 256;
                }
                break;
            }
            default:
                info_.mode = colorType_ == PNG_COLOR_TYPE_RGB_ALPHA ? ImageMode::RGBA : ImageMode::RGB;
                break;
        }
        if (interlaced_) png_set_interlace_handling(png_);
        png_read_update_info(png_, pinfo_);
        rowBytes_ = png_get_rowbytes(png_, pinfo_);
        // rowBytes_ is the size after the transformations. ReadRows copies the canonical size out
        // of a buffer of this size, so a smaller one would make it read past the end.
        if (rowBytes_ < hostkit::RowBytes(info_)) png_error(png_, "unexpected row layout");
        return true;
    }

    bool DecodeWhole() {
        // Allocation stays ahead of the setjmp and its exception is caught here. libpng has no
        // part in this failure, so the message is written into error_ by hand.
        try {
            whole_.assign(rowBytes_ * (size_t)info_.height, 0);
            rowPointers_.resize((size_t)info_.height);
        } catch (const std::bad_alloc&) {
            std::snprintf(error_.text, sizeof error_.text, "out of memory: the interlaced image is too large");
            return false;
        }
        for (int y = 0; y < info_.height; ++y) rowPointers_[(size_t)y] = whole_.data() + (size_t)y * rowBytes_;
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_image(png_, rowPointers_.data());
        return true;
    }

    bool ReadRow(uint8_t* row) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_row(png_, row, nullptr);
        return true;
    }

    Status Failed() {
        std::string why = error_.text[0] ? error_.text : "the PNG file cannot be read";
        return Status::Fail("damaged PNG file: " + why);
    }

    // Works on a reader that was never opened or only partly set up. whole_ is released, while
    // row_ is kept for the next Open.
    void Close() {
        if (png_) png_destroy_read_struct(&png_, &pinfo_, nullptr);
        png_ = nullptr;
        pinfo_ = nullptr;
        error_.text[0] = 0;
        std::vector<uint8_t>().swap(whole_);
    }

    std::FILE* in_;
    png_structp png_ = nullptr;
    png_infop pinfo_ = nullptr;
    PngErrorText error_;
    ImageInfo info_;
    int colorType_ = 0;
    bool hasTransparency_ = false;
    bool interlaced_ = false;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> whole_;
    std::vector<png_bytep> rowPointers_;
    int nextRow_ = 0;
};

}  // namespace

std::unique_ptr<hostkit::ImageSource> NewPngReader(std::FILE* in, hostkit::Status* status, Warnings* warnings) {
    auto reader = std::make_unique<PngReader>(in);
    *status = reader->Open(warnings);
    // Returning null destroys the reader, which closes in, so the caller must not close it again.
    if (!status->ok()) return nullptr;
    return reader;
}

}  // namespace imageio

#include "drawable_source.h"

#include "pcx_output.h"
#include "plugin_host.h"

#include <glib/gstdio.h>

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace gimpplugin {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

// The index of black in a two-colour map of black and white, or -1 when the
// map is anything else: such an image is a bitmap, as a 1-bit file is to
// the command.
int BlackOfBitmapColormap(const guchar* map, gint colors) {
    if (colors != 2) return -1;
    auto is = [](const guchar* c, guchar v) { return c[0] == v && c[1] == v && c[2] == v; };
    if (is(map, 0) && is(map + 3, 255)) return 0;
    if (is(map, 255) && is(map + 3, 0)) return 1;
    return -1;
}

// A drawable's rows in the canonical layout of its kind, read from GIMP
// chunk by chunk as the module asks for them.
class DrawableSource : public hostkit::ImageSource {
public:
    DrawableSource(gint32 image, gint32 drawable) : buffer_(gimp_drawable_get_buffer(drawable)) {
        info_.width = gimp_drawable_width(drawable);
        info_.height = gimp_drawable_height(drawable);
        gdouble x = 0, y = 0;
        if (gimp_image_get_resolution(image, &x, &y)) {
            info_.dpiX = x;
            info_.dpiY = y;
        }
        switch (gimp_drawable_type(drawable)) {
            case GIMP_INDEXED_IMAGE:
            case GIMP_INDEXEDA_IMAGE: {
                gint colors = 0;
                guchar* map = gimp_image_get_colormap(image, &colors);
                black_ = BlackOfBitmapColormap(map, colors);
                info_.mode = black_ >= 0 ? ImageMode::Bitmap : ImageMode::Indexed;
                info_.paletteSize = colors;
                for (gint i = 0; i < colors && i < 256; i++)
                    info_.palette[i] = hostkit::Color{map[3 * i], map[3 * i + 1], map[3 * i + 2]};
                g_free(map);
                format_ = gimp_drawable_get_format(drawable);
                break;
            }
            case GIMP_GRAY_IMAGE:
            case GIMP_GRAYA_IMAGE:
                info_.mode = ImageMode::Gray;
                format_ = babl_format("Y' u8");
                break;
            default:
                info_.mode = ImageMode::RGB;
                format_ = babl_format("R'G'B' u8");
                break;
        }
        // Rewound once per pass: the estimate, then the write.
        passes_ = 2;
    }
    ~DrawableSource() override { g_object_unref(buffer_); }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        if (count < 0 || count > info_.height - row_)
            return Status::Fail("more rows were asked for than the image has");
        const GeglRectangle area = {0, row_, info_.width, count};
        if (info_.mode == ImageMode::Bitmap) {
            indices_.resize((size_t)info_.width * (size_t)count);
            gegl_buffer_get(buffer_, &area, 1.0, format_, indices_.data(), info_.width, GEGL_ABYSS_NONE);
            for (int k = 0; k < count; k++) {
                const guchar* in = indices_.data() + (size_t)k * (size_t)info_.width;
                uint8_t* out = rows + (size_t)k * stride;
                std::memset(out, 0, ((size_t)info_.width + 7) / 8);
                for (int x = 0; x < info_.width; x++)
                    if (in[x] == black_) out[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
            }
        } else {
            gegl_buffer_get(buffer_, &area, 1.0, format_, rows, (gint)stride, GEGL_ABYSS_NONE);
        }
        row_ += count;
        gimp_progress_update((pass_ + (gdouble)row_ / info_.height) / passes_);
        return Status::Ok();
    }

    Status Rewind() override {
        if (row_ > 0) pass_++;
        row_ = 0;
        return Status::Ok();
    }

private:
    GeglBuffer* buffer_;
    ImageInfo info_;
    const Babl* format_ = nullptr;
    int black_ = -1;
    std::vector<guchar> indices_;  // one chunk of a bitmap's indices
    int row_ = 0;
    int pass_ = 0;
    int passes_ = 1;
};

}  // namespace

Status SavePcxImage(gint32 image, gint32 drawable, const std::string& path) {
    Status status;
    std::unique_ptr<hostkit::Session> session = NewSession(&status);
    if (!session) return status;
    // Written beside the destination and renamed into place, so that a failed
    // save leaves an existing file as it was.
    std::string temporary = path + ".XXXXXX";
    int fd = g_mkstemp(temporary.data());
    if (fd < 0) return Status::Fail(std::string("cannot write ") + path + ": " + std::strerror(errno));
    close(fd);
    DrawableSource source(image, drawable);
    status = hostkit::SavePcxToPath(*session, source, temporary);
    if (status.ok() && g_rename(temporary.c_str(), path.c_str()) != 0)
        status = Status::Fail(std::string("cannot put the file in place: ") + std::strerror(errno));
    if (!status.ok()) g_unlink(temporary.c_str());
    return status;
}

}  // namespace gimpplugin

/*
 * Encodes a pixbuf as PCX and passes the bytes to a writer. SaveFile and SaveToCallback differ
 * only in the writer they wrap; both go through Save, which checks the options and pixel layout,
 * gets the module and converts the pixels to the wanted mode. SavePcxToWriter then draws rows from
 * the source and sends encoded bytes to the writer. PixbufSource keeps one row position, which
 * ReadRows and RowsInPlace both advance and Rewind resets.
 */
#include "pixbuf_save.h"

#include "imageio.h"
#include "loader_host.h"
#include "pcx_host.h"
#include "pcx_output.h"
#include "toolbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace pixbufloader {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

// Shared by ParseOptions and IsSaveOptionSupported, so that the key reported as supported is the
// one accepted.
constexpr const char kModeOption[] = "pcx-mode";

// A pixbuf's rows as RGB rows; an alpha channel is dropped, as the command
// drops it.
class PixbufSource : public hostkit::ImageSource {
public:
    // Takes no reference, so the pixbuf must outlive the source.
    explicit PixbufSource(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {
        info_.mode = ImageMode::RGB;
        info_.width = gdk_pixbuf_get_width(pixbuf);
        info_.height = gdk_pixbuf_get_height(pixbuf);
        info_.dpiX = DpiOption("x-dpi");
        info_.dpiY = DpiOption("y-dpi");
    }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        // Refusing before anything is copied leaves row_ where it was.
        if (count < 0 || count > info_.height - row_)
            return Status::Fail("more rows were asked for than the image has");
        const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
        const int rowstride = gdk_pixbuf_get_rowstride(pixbuf_);
        // Rows start rowstride bytes apart, but only width pixels of each are read, since a
        // pixbuf's last row need not be padded to the full rowstride.
        const guchar* in = gdk_pixbuf_read_pixels(pixbuf_) + (size_t)row_ * (size_t)rowstride;
        for (int k = 0; k < count; k++, in += rowstride, rows += stride) {
            const guchar* p = in;
            uint8_t* out = rows;
            // Input and output step separately: with alpha, pixel 2 is read from byte 8 and
            // written at byte 6.
            for (int x = 0; x < info_.width; x++, p += channels, out += 3) {
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            }
        }
        row_ += count;
        return Status::Ok();
    }

    // A pixbuf without alpha holds canonical RGB rows, rowstride apart.
    const uint8_t* RowsInPlace(int count, size_t* stride) override {
        // Null leaves row_ unmoved, so ReadRows can still deliver the same rows. Four-channel
        // pixbufs end here because their alpha bytes lie between the colours.
        if (gdk_pixbuf_get_n_channels(pixbuf_) != 3 || count < 0 || count > info_.height - row_) return nullptr;
        *stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf_);
        const guchar* rows = gdk_pixbuf_read_pixels(pixbuf_) + (size_t)row_ * *stride;
        // Rows lent out count as read, just as in ReadRows, so the two can be mixed within a pass.
        row_ += count;
        return rows;
    }

    // Resetting the position is enough, as the pixels stay in the pixbuf and a new pass gives the
    // same rows.
    Status Rewind() override {
        row_ = 0;
        return Status::Ok();
    }

private:
    // A missing option gives 0, and so does text that doesn't start with a number, as atof returns
    // 0 for it.
    double DpiOption(const char* key) const {
        const gchar* value = gdk_pixbuf_get_option(pixbuf_, key);
        return value ? std::atof(value) : 0;
    }

    GdkPixbuf* pixbuf_;
    ImageInfo info_;
    int row_ = 0;
};

// The kind asked for. Auto keeps the pixbuf's own kind, which is RGB.
bool ParseOptions(gchar** keys, gchar** values, ImageMode* mode, GError** error) {
    // Without keys, *mode keeps the value the caller put in. If the key is repeated the last one
    // wins: gray followed by rgb gives RGB.
    for (int i = 0; keys && keys[i]; i++) {
        if (std::strcmp(keys[i], kModeOption) != 0) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "unknown option '%s': the PCX saver takes %s", keys[i], kModeOption);
            return false;
        }
        // A std::string can't be built from a null pointer, so a null value is replaced first.
        std::string word = values[i] ? values[i] : "";
        if (word == "auto" || word == "rgb")
            *mode = ImageMode::RGB;
        else if (word == "bitmap")
            *mode = ImageMode::Bitmap;
        else if (word == "gray" || word == "grey")
            *mode = ImageMode::Gray;
        else if (word == "indexed")
            *mode = ImageMode::Indexed;
        else {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "unknown mode '%s': use auto, bitmap, gray, indexed or rgb", word.c_str());
            return false;
        }
    }
    return true;
}

using WriteBytes = std::function<bool(const uint8_t* bytes, size_t size, GError** error)>;

bool Save(GdkPixbuf* pixbuf, gchar** keys, gchar** values, const WriteBytes& write, GError** error) {
    ImageMode mode = ImageMode::RGB;
    if (!ParseOptions(keys, values, &mode, error)) return false;
    // ReadRows reads three bytes per pixel, so fewer than three channels, or samples of another
    // size, must be turned away before a source is made.
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf) < 3) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                            "only 8-bit RGB images can be saved as PCX files");
        return false;
    }
    std::string loadError;
    const hostkit::ModuleLibrary* module = Module(&loadError);
    if (module == nullptr) {
        SetError(error, Status::Fail(loadError), GDK_PIXBUF_ERROR_FAILED);
        return false;
    }

    Status status;
    std::unique_ptr<hostkit::ImageSource> source = std::make_unique<PixbufSource>(pixbuf);
    // The source is moved into the conversion; what comes back replaces it, or is null with the
    // reason in status.
    source = imageio::ConvertMode(std::move(source), mode, &status);
    if (!source) {
        SetError(error, status, GDK_PIXBUF_ERROR_FAILED);
        return false;
    }
    hostkit::Session session(module->entry());
    // Has to start as null, because GLib expects an unset GError to write into.
    GError* writeError = nullptr;
    status = hostkit::SavePcxToWriter(
        session, *source, [&](const uint8_t* bytes, size_t size) { return write(bytes, size, &writeError); });
    // Looked at before status, since the writer's own error gives the actual cause. A writer that
    // returns false without setting one falls through to the status check.
    if (writeError) {
        g_propagate_error(error, writeError);
        return false;
    }
    if (!status.ok()) {
        SetError(error, status, GDK_PIXBUF_ERROR_FAILED);
        return false;
    }
    return true;
}

}  // namespace

gboolean SaveFile(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
    return Save(
        pixbuf, keys, values,
        [f](const uint8_t* bytes, size_t size, GError** err) {
            // A short count is a failure even if some bytes were written. The stream stays open
            // and belongs to the caller.
            if (std::fwrite(bytes, 1, size, f) == size) return true;
            g_set_error(err, G_FILE_ERROR, g_file_error_from_errno(errno), "the file could not be written: %s",
                        g_strerror(errno));
            return false;
        },
        error);
}

gboolean SaveToCallback(GdkPixbufSaveFunc save, gpointer user, GdkPixbuf* pixbuf, gchar** keys, gchar** values,
                        GError** error) {
    return Save(
        pixbuf, keys, values,
        [save, user](const uint8_t* bytes, size_t size, GError** err) {
            // The callback's error goes straight into Save's writeError and reaches the caller
            // from there.
            return save(reinterpret_cast<const gchar*>(bytes), size, err, user) != FALSE;
        },
        error);
}

// The null test comes first because strcmp needs a real string.
gboolean IsSaveOptionSupported(const gchar* key) { return key && std::strcmp(key, kModeOption) == 0; }

}  // namespace pixbufloader

/*
 * Decodes page 1 of a PCX file into a new GIMP image with a single layer. LoadPcxImage has
 * ReadPage drive a LayerSink: Begin makes the image, layer and buffer, WriteRows stores each chunk
 * at row_, and End lets go of the buffer. The sink owns the image until Take, so a read that fails
 * midway deletes the unfinished image.
 */
#include "layer_sink.h"

#include "adapter_support.h"
#include "pcx_file.h"
#include "plugin_host.h"

#include <algorithm>
#include <vector>

namespace gimpplugin {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

// A bitmap opens as a two-colour indexed image: index 0 black, 1 white.
constexpr guchar kBitmapColormap[] = {0, 0, 0, 255, 255, 255};

// Receives the module's rows into a new image's single layer.
class LayerSink : public hostkit::ImageSink {
public:
    explicit LayerSink(const std::string& path) : path_(path) {}
    // The buffer goes first, as it belongs to a layer of the image deleted next. After End and
    // Take, neither step has anything to do.
    ~LayerSink() override {
        if (buffer_) g_object_unref(buffer_);
        if (image_ != -1) gimp_image_delete(image_);
    }

    Status Begin(const ImageInfo& info) override {
        // Checked before GIMP is asked for an image, so an oversized file costs no allocation.
        if (Status s = adapters::CheckPixelCount(info.width, info.height); !s.ok()) return s;
        info_ = info;
        GimpImageBaseType base = GIMP_RGB;
        GimpImageType layerType = GIMP_RGB_IMAGE;
        const Babl* format = babl_format("R'G'B' u8");
        switch (info.mode) {
            case ImageMode::Bitmap:
            case ImageMode::Indexed:
                base = GIMP_INDEXED;
                layerType = GIMP_INDEXED_IMAGE;
                break;
            case ImageMode::Gray:
                base = GIMP_GRAY;
                layerType = GIMP_GRAY_IMAGE;
                format = babl_format("Y' u8");
                break;
            case ImageMode::RGB: break;
            case ImageMode::RGBA:
                layerType = GIMP_RGBA_IMAGE;
                format = babl_format("R'G'B'A u8");
                break;
        }
        image_ = gimp_image_new(info.width, info.height, base);
        if (image_ == -1) return Status::Fail("GIMP could not make an image of this size");
        gimp_image_set_filename(image_, path_.c_str());
        if (info.mode == ImageMode::Bitmap) {
            gimp_image_set_colormap(image_, kBitmapColormap, 2);
        } else if (info.mode == ImageMode::Indexed) {
            std::vector<guchar> colormap;
            // At least one entry is taken, so a palette size of 0 still gives a map of one colour.
            // 16 colours make 48 bytes, and 48 / 3 passes 16 on.
            for (int i = 0; i < std::max(info.paletteSize, 1); i++) {
                const hostkit::Color& c = info.palette[i];
                colormap.insert(colormap.end(), {c.r, c.g, c.b});
            }
            gimp_image_set_colormap(image_, colormap.data(), (gint)(colormap.size() / 3));
        }
        // Unless both values are positive, the image keeps the resolution GIMP gave it.
        if (info.dpiX > 0 && info.dpiY > 0) gimp_image_set_resolution(image_, info.dpiX, info.dpiY);
        gint32 layer =
            gimp_layer_new(image_, "Background", info.width, info.height, layerType, 100, GIMP_LAYER_MODE_NORMAL);
        // Parent -1 puts the layer at the top level, outside a layer group.
        gimp_image_insert_layer(image_, layer, -1, 0);
        buffer_ = gimp_drawable_get_buffer(layer);
        // An indexed format is tied to the image's own colour map, so it is asked of the layer
        // after the map is set. Rows in that format are stored as indices, without colour
        // conversion.
        format_ = base == GIMP_INDEXED ? gimp_drawable_get_format(layer) : format;
        return Status::Ok();
    }

    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        // Keeps row_ from passing the image height, so each chunk lies wholly inside the layer.
        if (count < 0 || count > info_.height - row_) return Status::Fail("the module handed over too many rows");
        if (info_.mode == ImageMode::Bitmap) {
            // Packed bits, 1 = black, into indices of the two-colour map.
            bits_.resize((size_t)info_.width * (size_t)count);
            for (int k = 0; k < count; k++) {
                const uint8_t* in = rows + (size_t)k * stride;
                guchar* out = bits_.data() + (size_t)k * (size_t)info_.width;
                // A set bit becomes 0, the black entry of kBitmapColormap: the byte 0xA0 unpacks
                // to 0, 1, 0, 1, 1, 1, 1, 1.
                for (int x = 0; x < info_.width; x++) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 0 : 1;
            }
            // From here the unpacked copy stands in for the module's rows, one byte per pixel, so
            // the call below serves every mode.
            rows = bits_.data();
            stride = (size_t)info_.width;
        }
        gegl_buffer_set(buffer_, GEGL_RECTANGLE(0, row_, info_.width, count), 0, format_, rows, (gint)stride);
        row_ += count;
        gimp_progress_update((gdouble)row_ / info_.height);
        return Status::Ok();
    }

    Status End() override {
        g_object_unref(buffer_);  // writes the last tiles back to GIMP
        // Cleared so that the destructor doesn't release the buffer a second time.
        buffer_ = nullptr;
        return Status::Ok();
    }

    // The finished image, which the caller then owns.
    gint32 Take() {
        gint32 image = image_;
        // With -1 here the destructor leaves the image alone.
        image_ = -1;
        return image;
    }

private:
    std::string path_;
    ImageInfo info_;
    gint32 image_ = -1;
    GeglBuffer* buffer_ = nullptr;
    const Babl* format_ = nullptr;
    std::vector<guchar> bits_;  // one chunk of bitmap rows as indices
    int row_ = 0;
};

}  // namespace

// Returns -1 on failure with the reason in *status. *shortFile is written only on success, so the
// caller should set it beforehand.
gint32 LoadPcxImage(const std::string& path, Status* status, bool* shortFile) {
    std::unique_ptr<hostkit::Session> session = NewSession(status);
    if (!session) return -1;
    std::unique_ptr<hostkit::PcxFile> file = hostkit::PcxFile::Open(path, status);
    if (!file) return -1;
    LayerSink sink(path);
    hostkit::OperationNotes notes;
    *status = file->ReadPage(*session, 1, sink, &notes);
    if (!status->ok()) {
        *status = adapters::ExplainReadFailure(*status, path);
        return -1;
    }
    *shortFile = notes.shortFile;
    return sink.Take();
}

}  // namespace gimpplugin

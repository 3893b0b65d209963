// Colour reduction through libimagequant (the quantiser of pngquant).
//
// The library asks for the image's rows itself, in any order, so the RGB rows are first kept in a temporary file that
// each call reads its row from. The library then holds no copy of the
// image; only the index rows it writes are in memory.
#include "quantize.h"
#include "temp_files.h"

#include <libimagequant.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace imageio {
namespace {

using hostkit::ImageInfo;
using hostkit::Status;

struct RowFile {
    int fd = -1;
    int width = 0;
    std::atomic<bool> failed{false};
};

// One row as RGBA, read into the end of the row's room and spread forward
// in place: pixel x's three bytes lie after the four it becomes.
void ReadRgbaRow(liq_color rowOut[], int row, int width, void* user) {
    auto* file = static_cast<RowFile*>(user);
    auto* bytes = reinterpret_cast<uint8_t*>(rowOut);
    const size_t rgbBytes = (size_t)width * 3;
    uint8_t* rgb = bytes + width;
    ssize_t got = pread(file->fd, rgb, rgbBytes, (off_t)row * (off_t)rgbBytes);
    if (got != (ssize_t)rgbBytes) {
        file->failed = true;
        std::memset(bytes, 0, (size_t)width * 4);
        return;
    }
    for (int x = 0; x < width; ++x) {
        uint8_t r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
        bytes[4 * x] = r;
        bytes[4 * x + 1] = g;
        bytes[4 * x + 2] = b;
        bytes[4 * x + 3] = 255;
    }
}

// Copies the RGB rows to a temporary file, so that they can be read in any
// order.
Status SpoolRows(hostkit::ImageSource& rgb, std::FILE* file) {
    const ImageInfo& info = rgb.Info();
    const size_t rowBytes = (size_t)info.width * 3;
    int chunk = (int)std::clamp<size_t>((size_t{1} << 20) / std::max<size_t>(rowBytes, 1), 1,
                                        (size_t)std::max(info.height, 1));
    std::vector<uint8_t> rows(rowBytes * (size_t)chunk);
    for (int y = 0; y < info.height;) {
        int n = std::min(chunk, info.height - y);
        Status s = rgb.ReadRows(rows.data(), rowBytes, n);
        if (!s.ok()) return s;
        if (std::fwrite(rows.data(), 1, rowBytes * (size_t)n, file) != rowBytes * (size_t)n) return Status::Fail(TemporaryWriteFailure());
        y += n;
    }
    if (std::fflush(file) != 0) return Status::Fail(TemporaryWriteFailure());
    return Status::Ok();
}

struct LiqState {
    liq_attr* attr = nullptr;
    liq_image* image = nullptr;
    liq_result* result = nullptr;
    ~LiqState() {
        if (result) liq_result_destroy(result);
        if (image) liq_image_destroy(image);
        if (attr) liq_attr_destroy(attr);
    }
};

// Debian's libimagequant runs its loops on OpenMP threads, one per core;
// measured on a 4000 x 3000 photograph they gain nothing over one thread
// and lose several times over when the machine is busy or the command
// converts several files at once. OpenMP's thread count is per calling
// thread, and is looked up at run time, as the library may come without
// OpenMP.
void UseOneQuantizerThread() {
    using SetThreads = void (*)(int);
    static const SetThreads set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (set) set(1);
}

}  // namespace

Status QuantizeImage(hostkit::ImageSource& rgb, int colors, bool dither, SpooledImage* out, ImageInfo* info) {
    const int width = rgb.Info().width, height = rgb.Info().height;
    std::string why;
    std::FILE* spool = OpenTemporaryStream(&why);
    if (spool == nullptr) return Status::Fail(why);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{spool};
    Status s = SpoolRows(rgb, spool);
    if (!s.ok()) return s;

    UseOneQuantizerThread();
    RowFile file;
    file.fd = fileno(spool);
    file.width = width;
    LiqState q;
    q.attr = liq_attr_create();
    if (q.attr == nullptr || liq_set_max_colors(q.attr, std::clamp(colors, 2, 256)) != LIQ_OK)
        return Status::Fail("the colour quantiser cannot start");
    q.image = liq_image_create_custom(q.attr, ReadRgbaRow, &file, width, height, 0);
    if (q.image == nullptr) return Status::Fail("the colour quantiser cannot take an image of this size");
    liq_error err = liq_image_quantize(q.image, q.attr, &q.result);
    if (err == LIQ_OUT_OF_MEMORY) return Status::Fail("out of memory while choosing the colours");
    if (err != LIQ_OK || q.result == nullptr) return Status::Fail("the colour quantiser failed");
    liq_set_dithering_level(q.result, dither ? 1.0f : 0.0f);

    std::vector<uint8_t> indices;
    try {
        indices.resize((size_t)width * (size_t)height);
    } catch (const std::bad_alloc&) {
        return Status::Fail("out of memory: the image is too large to reduce its colours");
    }
    if (liq_write_remapped_image(q.result, q.image, indices.data(), indices.size()) != LIQ_OK)
        return Status::Fail("the colour quantiser could not map the pixels");
    if (file.failed) return Status::Fail("cannot read back a temporary file");

    const liq_palette* palette = liq_get_palette(q.result);
    info->palette = {};
    for (unsigned i = 0; i < palette->count && i < 256; ++i)
        info->palette[i] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
    info->paletteSize = std::max<int>((int)palette->count, 1);

    s = out->Begin(*info);
    if (s.ok()) s = out->WriteRows(indices.data(), (size_t)width, height);
    if (s.ok()) s = out->End();
    return s;
}


}  // namespace imageio

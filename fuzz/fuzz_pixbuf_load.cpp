// Any bytes as a PCX file through the gdk-pixbuf loader: its incremental
// entries, fed in pieces whose sizes come from the input itself, and its
// whole-file entry. The two must agree (the same pixels, or both a GError
// with a message); prepared is called at most once and before any update,
// updates lie inside the image, and a load that succeeds has announced
// every row exactly once.
#include "fuzz_support.h"
#include "loader_host.h"

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

// Images beyond this many pixels are skipped: a few header bytes claim them
// and the fuzzer would spend its time filling them in (the pixel limit
// itself is tested elsewhere).
constexpr int64_t kMaxFuzzPixels = int64_t(1) << 21;

int64_t ClaimedPixels(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    auto word = [data](int at) { return (int)(data[at] | data[at + 1] << 8); };
    int64_t w = (int16_t)(uint16_t)(word(8) - word(4) + 1), h = (int16_t)(uint16_t)(word(10) - word(6) + 1);
    return w > 0 && h > 0 ? w * h : 0;
}

struct Watch {
    int prepared = 0;
    GdkPixbuf* pixbuf = nullptr;
    std::vector<int> rowUpdates;
};

void OnSize(gint* width, gint* height, gpointer) { FUZZ_CHECK(*width > 0 && *height > 0); }

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
    auto* w = static_cast<Watch*>(data);
    FUZZ_CHECK(w->prepared == 0);
    w->prepared++;
    w->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));  // as GdkPixbufLoader keeps it
    w->rowUpdates.assign((size_t)gdk_pixbuf_get_height(pixbuf), 0);
}

void OnUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
    auto* w = static_cast<Watch*>(data);
    FUZZ_CHECK(w->prepared == 1 && pixbuf == w->pixbuf);
    FUZZ_CHECK(x == 0 && width == gdk_pixbuf_get_width(pixbuf));
    FUZZ_CHECK(y >= 0 && height > 0 && y + height <= gdk_pixbuf_get_height(pixbuf));
    for (int row = y; row < y + height; row++) w->rowUpdates[(size_t)row]++;
}

// Piece sizes from the input's bytes: a small generator seeded with a hash
// of them, so that any input has its own split points.
class Pieces {
public:
    Pieces(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; i++) state_ = (state_ ^ data[i]) * 1099511628211u;
    }
    size_t Next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        uint32_t r = (uint32_t)(state_ >> 33);
        // Mostly small pieces, now and then a large one.
        return (r & 7) == 0 ? (r >> 3) % 4096 + 1 : (r >> 3) % 9 + 1;
    }

private:
    uint64_t state_ = 1469598103934665603u;
};

std::vector<uint8_t> Pixels(GdkPixbuf* p) {
    std::vector<uint8_t> out;
    const int stride = gdk_pixbuf_get_rowstride(p), rowBytes = gdk_pixbuf_get_width(p) * gdk_pixbuf_get_n_channels(p);
    for (int y = 0; y < gdk_pixbuf_get_height(p); y++) {
        const guchar* row = gdk_pixbuf_read_pixels(p) + (size_t)y * stride;
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

const GdkPixbufModule& Loader() {
    static GdkPixbufModule module = [] {
        // The harness is not where the loader looks for the module.
        setenv("PCX_MODULE", PCX_MODULE_PATH, 1);
        std::string error;
        if (pixbufloader::Module(&error) == nullptr) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        GdkPixbufModule m{};
        fill_vtable(&m);
        return m;
    }();
    return module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ClaimedPixels(data, size) > kMaxFuzzPixels) return 0;
    const GdkPixbufModule& loader = Loader();

    Watch watch;
    GError* error = nullptr;
    gpointer context = loader.begin_load(OnSize, OnPrepared, OnUpdated, &watch, &error);
    FUZZ_CHECK(context != nullptr && error == nullptr);
    bool ok = true;
    Pieces pieces(data, size);
    for (size_t pos = 0; ok && pos < size;) {
        size_t n = std::min(pieces.Next(), size - pos);
        ok = loader.load_increment(context, data + pos, (guint)n, &error);
        FUZZ_CHECK(ok == (error == nullptr));
        pos += n;
    }
    GError* stopError = nullptr;
    bool stopped = loader.stop_load(context, &stopError);
    FUZZ_CHECK(stopped == (stopError == nullptr));
    ok = ok && stopped;
    std::vector<uint8_t> incremental;
    if (ok) {
        FUZZ_CHECK(watch.prepared == 1);
        for (int updates : watch.rowUpdates) FUZZ_CHECK(updates == 1);
        incremental = Pixels(watch.pixbuf);
    }
    if (watch.pixbuf) g_object_unref(watch.pixbuf);
    for (GError* e : {error, stopError}) {
        if (e == nullptr) continue;
        FUZZ_CHECK(e->message != nullptr && e->message[0] != '\0');
        g_error_free(e);
    }

    // The whole file at once gives the same.
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    FUZZ_CHECK(f != nullptr);
    GError* loadError = nullptr;
    GdkPixbuf* whole = loader.load(f, &loadError);
    std::fclose(f);
    FUZZ_CHECK((whole != nullptr) == (loadError == nullptr));
    FUZZ_CHECK((whole != nullptr) == ok);
    if (whole) {
        FUZZ_CHECK(Pixels(whole) == incremental);
        g_object_unref(whole);
    } else {
        g_error_free(loadError);
    }
    return 0;
}

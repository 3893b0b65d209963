// gdk-pixbuf's two ways of loading: a whole file at once, and bytes as they
// arrive. The trailing palette sits at the end of a PCX file, so what
// arrives is kept and decoded when the last byte is there; the pixbuf is
// announced as soon as the header is known.
#include "pixbuf_load.h"

#include "pixbuf_read.h"

#include <cstdio>
#include <new>
#include <vector>

namespace pixbufloader {
namespace {

struct IncrementalLoad {
    explicit IncrementalLoad(LoadCallbacks callbacks) : reader(callbacks) {}
    PixbufReader reader;
    std::vector<uint8_t> bytes;
};

bool Append(std::vector<uint8_t>* bytes, const uint8_t* data, size_t size, GError** error) {
    try {
        bytes->insert(bytes->end(), data, data + size);
        return true;
    } catch (const std::bad_alloc&) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return false;
    }
}

bool ReadWholeStream(FILE* f, std::vector<uint8_t>* bytes, GError** error) {
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        if (!Append(bytes, block, n, error)) return false;
    }
    if (!std::ferror(f)) return true;
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "the file could not be read: input/output error");
    return false;
}

}  // namespace

GdkPixbuf* LoadFile(FILE* f, GError** error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeStream(f, &bytes, error)) return nullptr;
    PixbufReader reader(LoadCallbacks{});
    if (!reader.Decode(bytes.data(), bytes.size(), error)) return nullptr;
    return reader.TakePixbuf();
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** /*error*/) {
    return new IncrementalLoad(LoadCallbacks{size, prepared, updated, user});
}

gboolean LoadIncrement(gpointer context, const guchar* buf, guint size, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    if (!Append(&load->bytes, buf, size, error)) return FALSE;
    return load->reader.Prepare(load->bytes.data(), load->bytes.size(), error);
}

gboolean StopLoad(gpointer context, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    bool ok = load->reader.Decode(load->bytes.data(), load->bytes.size(), error);
    delete load;
    return ok;
}

}  // namespace pixbufloader

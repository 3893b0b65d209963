// The loader's two exported routines: what it can read and write, and its
// vtable. Every entry keeps C++ exceptions (out of memory) from crossing
// into gdk-pixbuf.
#include "pixbuf_load.h"
#include "pixbuf_save.h"

#include <new>

namespace {

// A PCX file starts with the byte 10 (which also starts every text file
// that opens with an empty line), then a version of 0 to 5 and an encoding
// of 0 or 1. The three bytes together claim PCX files and leave text
// alone. Mask: ' ' this byte, 'z' a zero byte (a zero cannot sit in the
// prefix, which is a C string).
GdkPixbufModulePattern kSignature[] = {
    {(char*)"\n\x01\x01", (char*)" z ", 100},  // version 0
    {(char*)"\n\x01\x01", (char*)"   ", 100},  // version 1 ...
    {(char*)"\n\x02\x01", (char*)"   ", 100},
    {(char*)"\n\x03\x01", (char*)"   ", 100},
    {(char*)"\n\x04\x01", (char*)"   ", 100},
    {(char*)"\n\x05\x01", (char*)"   ", 100},  // ... to 5, run-length encoded
    {(char*)"\n\x01\x01", (char*)" zz", 50},   // the same, with encoding 0
    {(char*)"\n\x01\x01", (char*)"  z", 50},
    {(char*)"\n\x02\x01", (char*)"  z", 50},
    {(char*)"\n\x03\x01", (char*)"  z", 50},
    {(char*)"\n\x04\x01", (char*)"  z", 50},
    {(char*)"\n\x05\x01", (char*)"  z", 50},
    // A DCX file, PCX pages in one file: the first page is shown.
    {(char*)"\xB1\x68\xDE\x3A", (char*)"    ", 100},
    {nullptr, nullptr, 0},
};

const gchar* kMimeTypes[] = {"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx", nullptr};
const gchar* kExtensions[] = {"pcx", "pcc", "dcx", nullptr};

template <typename F>
auto Guarded(GError** error, auto failed, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    } catch (...) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the PCX loader failed");
    }
    return failed;
}

GdkPixbuf* Load(FILE* f, GError** error) {
    return Guarded(error, (GdkPixbuf*)nullptr, [&] { return pixbufloader::LoadFile(f, error); });
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error) {
    return Guarded(error, (gpointer) nullptr,
                   [&] { return pixbufloader::BeginLoad(size, prepared, updated, user, error); });
}

gboolean LoadIncrement(gpointer context, const guchar* buf, guint size, GError** error) {
    return Guarded(error, (gboolean)FALSE, [&] { return pixbufloader::LoadIncrement(context, buf, size, error); });
}

gboolean StopLoad(gpointer context, GError** error) {
    return Guarded(error, (gboolean)FALSE, [&] { return pixbufloader::StopLoad(context, error); });
}

gboolean Save(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
    return Guarded(error, (gboolean)FALSE, [&] { return pixbufloader::SaveFile(f, pixbuf, keys, values, error); });
}

gboolean SaveToCallback(GdkPixbufSaveFunc save, gpointer user, GdkPixbuf* pixbuf, gchar** keys, gchar** values,
                        GError** error) {
    return Guarded(error, (gboolean)FALSE,
                   [&] { return pixbufloader::SaveToCallback(save, user, pixbuf, keys, values, error); });
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = Load;
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
    module->save = Save;
    module->save_to_callback = SaveToCallback;
    module->is_save_option_supported = pixbufloader::IsSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = (gchar*)"pcx";
    info->signature = kSignature;
    info->description = (gchar*)"PCX image (ZSoft Paintbrush)";
    info->mime_types = (gchar**)kMimeTypes;
    info->extensions = (gchar**)kExtensions;
    // One module session per load and no shared state besides the module
    // itself, loaded once: loads on several threads do not meet.
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
}

}  // extern "C"

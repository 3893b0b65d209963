// A PCX file in memory decoded into a GdkPixbuf through the module, chunk of
// rows by chunk of rows, telling gdk-pixbuf's callbacks as it goes.
#pragma once

#include "status.h"

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>

namespace pixbufloader {

struct LoadCallbacks {
    GdkPixbufModuleSizeFunc size = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer user = nullptr;
};

class PixbufReader {
public:
    explicit PixbufReader(LoadCallbacks callbacks) : callbacks_(callbacks) {}
    ~PixbufReader();
    PixbufReader(const PixbufReader&) = delete;
    PixbufReader& operator=(const PixbufReader&) = delete;

    // Called with the file's first `size` bytes as they arrive: once the
    // header is complete, the image's size is told, checked against the
    // pixel limit, and the pixbuf is made and announced (prepared). False
    // with *error set when the image cannot be loaded.
    bool Prepare(const uint8_t* file, size_t size, GError** error);

    // Decodes the whole file into the pixbuf (made and announced now if
    // Prepare did not), announcing each chunk of rows (updated). A file whose
    // data end early still loads, the rest filled in as the command does.
    bool Decode(const uint8_t* file, size_t size, GError** error);

    // The decoded image; the caller owns the reference.
    GdkPixbuf* TakePixbuf();

private:
    friend class PixbufSink;
    hostkit::Status MakePixbuf(int width, int height, bool alpha);
    // Records the first failure and reports it; gdkCode, when not -1, is the
    // GdkPixbufError to report instead of the one the status's code gives.
    bool Fail(hostkit::Status status, GError** error, int gdkCode = -1);

    LoadCallbacks callbacks_;
    GdkPixbuf* pixbuf_ = nullptr;
    hostkit::Status failure_;  // the first failure, repeated to later calls
    int failureCode_ = -1;
    bool looked_ = false;  // Prepare has looked at the header
};

}  // namespace pixbufloader

#include "loader_host.h"

#include "pcx_host.h"
#include "toolbox.h"

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace pixbufloader {

const hostkit::ModuleLibrary* Module(std::string* error) {
    // The module sits at a fixed place relative to the loader, in the build
    // tree and after an install alike.
    return adapters::Module(PCX_ADAPTER_MODULE_REL, error);
}

void SetError(GError** error, const hostkit::Status& status, int fallback) {
    int code = fallback;
    switch (status.code) {
        case kErrCannotRead: code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE; break;
        case kErrBadParams: code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE; break;
        case memFullErr: code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY; break;
        default: break;
    }
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, status.message.c_str());
}

}  // namespace pixbufloader

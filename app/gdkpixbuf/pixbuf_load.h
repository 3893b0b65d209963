// The loading entries of the loader's vtable.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

namespace pixbufloader {

GdkPixbuf* LoadFile(FILE* f, GError** error);
gpointer BeginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error);
gboolean LoadIncrement(gpointer context, const guchar* buf, guint size, GError** error);
// Frees the context whether or not the decode succeeds, so call it once for each BeginLoad and
// don't use the context again.
gboolean StopLoad(gpointer context, GError** error);

}  // namespace pixbufloader

// The saving entries of the loader's vtable: a pixbuf as a PCX file, of the
// kind the `pcx-mode` option names.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

namespace pixbufloader {

gboolean SaveFile(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error);
gboolean SaveToCallback(GdkPixbufSaveFunc save, gpointer user, GdkPixbuf* pixbuf, gchar** keys, gchar** values,
                        GError** error);
gboolean IsSaveOptionSupported(const gchar* key);

}  // namespace pixbufloader

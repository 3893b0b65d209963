// What the PNG reader and writer share: libpng's error hooks, which keep
// the message and jump back to the guarded call, and its memory, reused by
// each thread from one image to the next.
#pragma once

#include <png.h>

#include <cstdio>

namespace imageio {

struct PngErrorText {
    char text[256] = "";
};

inline void PngOnError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    if (error) std::snprintf(error->text, sizeof error->text, "%s", message ? message : "unknown PNG error");
    png_longjmp(png, 1);
}

inline void PngOnWarning(png_structp, png_const_charp) {}

png_voidp PngAllocate(png_structp png, png_alloc_size_t size);
void PngFree(png_structp png, png_voidp pointer);

}  // namespace imageio

/*
 * Gives the byte length of a canonical row.
 */
#include "image.h"

namespace hostkit {

size_t RowBytes(const ImageInfo& info) {
    // A negative width counts as 0 instead of wrapping.
    size_t w = info.width > 0 ? (size_t)info.width : 0;
    switch (info.mode) {
        // Nine pixels need two bytes.
        case ImageMode::Bitmap: return (w + 7) / 8;
        case ImageMode::Gray:
        case ImageMode::Indexed: return w;
        case ImageMode::RGB: return w * 3;
        case ImageMode::RGBA: return w * 4;
    }
    return 0;
}

}  // namespace hostkit

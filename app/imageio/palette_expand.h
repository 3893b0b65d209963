// Indexed rows to RGB through a palette of 256 colours: each pixel's value
// becomes its entry's three bytes. The vector form runs on CPUs with
// AVX-512 VBMI and gives the same bytes as the plain one.
#pragma once

#include "image.h"
#include "vector_path.h"

#include <cstddef>
#include <cstdint>

namespace imageio {

class PaletteExpansion {
public:
    explicit PaletteExpansion(VectorPath path = VectorPath::Best) : path_(ChosenPath(path)) {}

    // The colour of pixel value v becomes palette[v ^ flip].
    void SetColors(const hostkit::Color* palette, uint8_t flip);

    // Writes the 3 * width bytes of the row's colours to out, and may write
    // one byte after them.
    void Expand(const uint8_t* __restrict in, uint8_t* __restrict out, size_t width) const;

private:
    VectorPath path_;
    uint8_t colors_[256][4] = {};  // r, g, b and a spare byte, for 4-byte stores
    uint8_t planes_[3][256] = {};  // the reds, the greens and the blues
};

}  // namespace imageio

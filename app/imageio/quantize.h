// Colour reduction through libimagequant: a palette of a few colours
// chosen for an image with more, and the image's pixels mapped to it.
// Built only where the library is wanted (it is GPL-3.0-or-later), as a
// library of its own that the pcx command links; see imageio::Quantizer.
#pragma once

#include "imageio.h"

namespace imageio {

// An imageio::Quantizer. Holds one byte per pixel in memory while it maps
// the pixels.
hostkit::Status QuantizeImage(hostkit::ImageSource& rgb, int colors, bool dither, SpooledImage* out,
                              hostkit::ImageInfo* info);

}  // namespace imageio

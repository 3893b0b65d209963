// Colour reduction: a palette of a few colours chosen for an image with
// more, and the image's pixels mapped to it.
#pragma once

#include "imageio.h"

namespace imageio {

// Reads the RGB rows of rgb (from its first row), chooses a palette of at
// most `colors` colours (2..256) for them, and writes the image's index
// rows to *out (Begin to End), dithered when asked. The palette and its
// size go into *info. Holds one byte per pixel in memory while it maps
// the pixels.
hostkit::Status QuantizeImage(hostkit::ImageSource& rgb, int colors, bool dither, SpooledImage* out,
                              hostkit::ImageInfo* info);

}  // namespace imageio

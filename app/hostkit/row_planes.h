// Moving RGB and RGBA rows between the module's layout (one plane per
// channel) and the canonical one (the channels of a pixel side by side).
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostkit {

// width pixels from three planes into out, three bytes per pixel.
void JoinPlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out, size_t width);

// width pixels from four planes into out, four bytes per pixel.
void JoinPlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha, uint8_t* out,
                size_t width);

// width pixels of three bytes from in into three planes.
void SplitPlanes(const uint8_t* in, uint8_t* red, uint8_t* green, uint8_t* blue, size_t width);

// width pixels of four bytes from in into four planes.
void SplitPlanes(const uint8_t* in, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha, size_t width);

}  // namespace hostkit

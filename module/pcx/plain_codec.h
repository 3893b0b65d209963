// The scanline codec written as plainly as the byte scheme reads, one byte
// at a time: the reference that every faster coding must match byte for
// byte, and the coding a build with PCX_PLAIN_CODEC uses throughout.
#pragma once

#include "pcx.h"

namespace plain {

// As decode: one scanline into dest, laid out in plane parts.
uint32_t Decode(GlobalData* g, uint8_t* dest);

// The run rule over a line of length bytes whose written values are
// src[i] ^ flip. Encode appends the bytes to the I/O buffer, writing it out
// whenever it fills, and returns the bytes emitted (up to a failed write);
// Count returns how many Encode emits.
uint32_t Encode(GlobalData* g, const uint8_t* src, int32_t length, uint8_t flip);
uint32_t Count(const uint8_t* src, int32_t length, uint8_t flip);

}  // namespace plain

// encode_estimate's count in one coding per CPU kind (codec_path.h): the
// bytes the run rule emits for a line of length >= 1 whose written values
// are src[i] ^ flip.
#pragma once

#include <stdint.h>

namespace counting {

uint32_t CountScalar(const uint8_t* src, int32_t length, uint8_t flip);
#if defined(__x86_64__)
// Only on x86-64: other CPUs never take these codings (codec_path.h).
uint32_t CountAVX2(const uint8_t* src, int32_t length, uint8_t flip);
uint32_t CountAVX512(const uint8_t* src, int32_t length, uint8_t flip);
#endif

}  // namespace counting

// The count of the estimate pass, instantiated once per CPU kind.
#include "encode_count.h"

#include "run_count.h"

namespace counting {

uint32_t CountScalar(const uint8_t* src, int32_t length, uint8_t flip) {
    return CountLine<masks::Scalar>(src, length, flip);
}

#if defined(__x86_64__)
PCX_TARGET_AVX2 uint32_t CountAVX2(const uint8_t* src, int32_t length, uint8_t flip) {
    return CountLine<masks::AVX2>(src, length, flip);
}
PCX_TARGET_AVX512 uint32_t CountAVX512(const uint8_t* src, int32_t length, uint8_t flip) {
    return CountLine<masks::AVX512>(src, length, flip);
}
#endif

}  // namespace counting

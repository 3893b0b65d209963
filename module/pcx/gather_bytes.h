// Byte gathering for the vector codings: for each mask of an 8-byte group,
// the byte shuffle that gathers the bytes whose bits are set, lowest first,
// with zero bytes after them, and the store of 16 bytes' marked ones; and
// with AVX-512, the store of 64 bytes' marked ones in one compress.
#pragma once

#include "codec_path.h"

#include <stdint.h>

namespace gather {

struct PackTable {
    uint8_t control[256][8];
};

constexpr PackTable MakePackTable() {
    PackTable t{};
    for (int m = 0; m < 256; m++) {
        int n = 0;
        for (int b = 0; b < 8; b++) {
            if (m & (1 << b)) t.control[m][n++] = (uint8_t)b;
        }
        for (; n < 8; n++) t.control[m][n] = 0x80;  // a zero byte
    }
    return t;
}

inline constexpr PackTable kPack = MakePackTable();

#if defined(__x86_64__)

// Stores the bytes of 16 whose bits of keep are set, in order, as two
// 8-byte stores; returns the position after them.
PCX_TARGET_AVX2 inline uint8_t* PutKept(uint8_t* o, __m128i bytes, uint32_t keep) {
    const uint32_t lo = keep & 0xFF, hi = (keep >> 8) & 0xFF;
    __m128i control = _mm_loadl_epi64((const __m128i*)kPack.control[lo]);
    control = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(control), (const double*)(const void*)kPack.control[hi]));
    // The upper half's indices point into the upper 8 bytes.
    control = _mm_add_epi8(control, _mm_set_epi64x(0x0808080808080808ll, 0));
    __m128i packed = _mm_shuffle_epi8(bytes, control);
    _mm_storel_epi64((__m128i*)o, packed);
    o += __builtin_popcount(lo);
    _mm_storeh_pi((__m64*)(void*)o, _mm_castsi128_ps(packed));  // no alignment asked
    return o + __builtin_popcount(hi);
}

// Stores the bytes of v whose bits of kept are set, in order, and nothing
// else; returns the position after them.
PCX_TARGET_AVX512 inline uint8_t* PutKept(uint8_t* o, __m512i v, uint64_t kept) {
    const uint32_t n = (uint32_t)_mm_popcnt_u64(kept);
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ull, n), _mm512_maskz_compress_epi8(kept, v));
    return o + n;
}

#endif

}  // namespace gather

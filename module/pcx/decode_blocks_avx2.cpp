// The decoder's block step with 32-byte vectors. Most codes of photo-like
// data are runs of one (C1 and a value byte), which produce their value
// byte alone: per block, those code bytes are dropped and every other byte
// of the block is packed together in order, so that the runs of one become
// literals and only the other codes are taken one by one, between stores of
// the packed literals.
#include "codec_path.h"
#include "decode_blocks.h"
#include "pack_table.h"
#include "run_length.h"
#include "wide_words.h"

#if defined(__x86_64__)

namespace {

using packing::kPack;

// The mask of the 64 bytes at p with both top bits set.
PCX_TARGET_AVX2 inline uint64_t CodeMask(const uint8_t* p) {
    __m256i a = _mm256_loadu_si256((const __m256i*)p);
    __m256i b = _mm256_loadu_si256((const __m256i*)(p + 32));
    uint32_t ma = (uint32_t)_mm256_movemask_epi8(_mm256_and_si256(a, _mm256_slli_epi16(a, 1)));
    uint32_t mb = (uint32_t)_mm256_movemask_epi8(_mm256_and_si256(b, _mm256_slli_epi16(b, 1)));
    return ma | (uint64_t)mb << 32;
}

// The mask of the 64 bytes at p equal to v.
PCX_TARGET_AVX2 inline uint64_t EqualMask(const uint8_t* p, uint8_t v) {
    __m256i s = _mm256_set1_epi8((char)v);
    __m256i a = _mm256_loadu_si256((const __m256i*)p);
    __m256i b = _mm256_loadu_si256((const __m256i*)(p + 32));
    uint32_t ma = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, s));
    uint32_t mb = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, s));
    return ma | (uint64_t)mb << 32;
}

// Copies n (at most 64) bytes in 32-byte pieces, up to 63 bytes beyond.
PCX_TARGET_AVX2 inline void CopyWide(uint8_t* to, const uint8_t* from, uint32_t n) {
    _mm256_storeu_si256((__m256i*)to, _mm256_loadu_si256((const __m256i*)from));
    if (n > 32) _mm256_storeu_si256((__m256i*)(to + 32), _mm256_loadu_si256((const __m256i*)(from + 32)));
}

// Stores count (at most 63) copies of v in 32-byte pieces.
PCX_TARGET_AVX2 inline void FillWide(uint8_t* to, uint8_t v, uint32_t count) {
    __m256i s = _mm256_set1_epi8((char)v);
    _mm256_storeu_si256((__m256i*)to, s);
    if (count > 32) _mm256_storeu_si256((__m256i*)(to + 32), s);
}

}  // namespace

namespace decoding {

PCX_TARGET_AVX2 uint32_t DecodeBlocksAVX2(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep, uint8_t flip) {
    const uint8_t* base = g->ioBuffer;
    const uint32_t size = g->ioSize;
    const __m128i flip16 = _mm_set1_epi8((char)flip);
    uint32_t q = g->ioPos;                     // the next code or literal byte
    const uint32_t lastK = keep - kBlockRoom;  // k may go on while at most this
    // A block's kept bytes, the byte after the block, and room for the
    // whole-vector reads past them.
    uint8_t packed[64 + 8 + 64] = {};
    while (((q & ~63u) + 64 + 8 <= size) && k <= lastK) {
        const uint32_t block = q & ~63u;
        const uint8_t* in = base + block;
        const uint64_t live = ~0ull << (q & 63);
        const uint64_t codes = wide::CodesAmong(CodeMask(in) & live);
        // A run of one in the block's last byte has its value byte in the
        // next block; it is taken as the other codes are.
        const uint64_t ones = codes & EqualMask(in, rle::RunCode(1)) & ~(1ull << 63);
        const uint64_t kept = live & ~ones;
        uint32_t n = 0;
        for (int t = 0; t < 8; t++) {
            uint32_t m = (uint32_t)(kept >> (8 * t)) & 0xFF;
            __m128i x = _mm_loadl_epi64((const __m128i*)(in + 8 * t));
            __m128i c = _mm_loadl_epi64((const __m128i*)kPack.control[m]);
            _mm_storel_epi64((__m128i*)(packed + n), _mm_xor_si128(_mm_shuffle_epi8(x, c), flip16));
            n += (uint32_t)__builtin_popcount(m);
        }
        packed[n] = (uint8_t)(in[64] ^ flip);

        uint32_t t = 0;  // the next packed byte to store
        for (uint64_t others = codes & ~ones; others != 0; others &= others - 1) {
            uint32_t at = (uint32_t)__builtin_ctzll(others);
            uint32_t c = (uint32_t)__builtin_popcountll(kept & ((1ull << at) - 1));
            CopyWide(part + k, packed + t, c - t);
            k += c - t;
            uint32_t count = rle::RunCount((uint8_t)(packed[c] ^ flip));
            FillWide(part + k, packed[c + 1], count);
            k += count;
            t = c + 2;
            if (k > lastK) {
                g->ioPos = (uint16_t)(block + at + 2);
                return k;
            }
        }
        if (t < n) {
            CopyWide(part + k, packed + t, n - t);
            k += n - t;
        }
        // Past the block, and past the next one's first byte when it was
        // the value byte of a code in the block's last byte.
        q = block + 64 + (t > n ? 1 : 0);
    }
    g->ioPos = (uint16_t)q;
    return k;
}

}  // namespace decoding

#else

namespace decoding {

// Never chosen on other CPUs (codec_path.h).
uint32_t DecodeBlocksAVX2(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep, uint8_t flip) {
    return DecodeBlocksScalar(g, part, k, keep, flip);
}

}  // namespace decoding

#endif

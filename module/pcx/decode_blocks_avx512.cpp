// The decoder's block step with 64-byte vectors and mask registers
// (decode_blocks_vector.h): a block's kept bytes are packed with one byte compress
// and stored with one masked store, which writes exactly them.
#include "decode_blocks_vector.h"
#include "codec_path.h"
#include "decode_blocks.h"
#include "gather_bytes.h"
#include "run_length.h"
#include "wide_words.h"

#if defined(__x86_64__)

namespace {

// Stores count (at most 63) copies of v.
PCX_TARGET_AVX512 inline void Fill(uint8_t* o, uint8_t v, uint32_t count) {
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ull, count), _mm512_set1_epi8((char)v));
}

// A block's bytes in one vector, so the bytes between runs are those of a
// whole block too.
class Coding {
public:
    struct Block {
        __m512i a;
        uint64_t marks, ones, twos;
    };
    struct Bytes {
        __m512i v;
    };

    PCX_TARGET_AVX512 explicit Coding(uint8_t flip)
        : flip_(_mm512_set1_epi8((char)flip)),
          mark_(_mm512_set1_epi8((char)rle::kRunMark)),
          one_(_mm512_set1_epi8((char)rle::RunCode(1))),
          two_(_mm512_set1_epi8((char)rle::RunCode(2))) {}

    PCX_TARGET_AVX512 void Load(const uint8_t* in, Block* b) const {
        b->a = _mm512_loadu_si512(in);
        b->marks = _mm512_cmpge_epu8_mask(b->a, mark_);
        b->ones = _mm512_cmpeq_epi8_mask(b->a, one_);
        b->twos = _mm512_cmpeq_epi8_mask(b->a, two_);
    }
    // The bytes marked taken have the next one's value.
    PCX_TARGET_AVX512 void MakeBytes(const Block& b, const uint8_t* in, uint64_t, uint64_t, uint64_t taken,
                                     Bytes* out) const {
        out->v = _mm512_xor_si512(_mm512_mask_blend_epi8(taken, b.a, _mm512_loadu_si512(in + 1)), flip_);
    }
    PCX_TARGET_AVX512 static uint8_t* PutAll(uint8_t* o, const Bytes& b, uint64_t kept) { return gather::PutKept(o, b.v, kept); }
    PCX_TARGET_AVX512 static uint8_t* PutBetween(uint8_t* o, const Bytes& b, uint64_t kept) {
        return gather::PutKept(o, b.v, kept);
    }
    PCX_TARGET_AVX512 static void Fill(uint8_t* o, uint8_t v, uint32_t count) { ::Fill(o, v, count); }

private:
    __m512i flip_, mark_, one_, two_;
};

}  // namespace

namespace decoding {

PCX_TARGET_AVX512 uint32_t DecodeBlocksAVX512(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep,
                                              uint8_t flip) {
    return DecodeBlocks(Coding(flip), g, part, k, keep, flip);
}

}  // namespace decoding

#endif

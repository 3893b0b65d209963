// The decoder's block step with 32-byte vectors (decode_blocks_vector.h): a
// block's kept bytes are gathered straight into the part 8 at a time.
#include "decode_blocks_vector.h"
#include "codec_path.h"
#include "decode_blocks.h"
#include "gather_bytes.h"
#include "run_length.h"
#include "wide_words.h"

#if defined(__x86_64__)

namespace {

PCX_TARGET_AVX2 inline uint64_t Join(__m256i lo, __m256i hi) {
    return (uint32_t)_mm256_movemask_epi8(lo) | (uint64_t)(uint32_t)_mm256_movemask_epi8(hi) << 32;
}

// Bytes of 0xFF where the 32 bits of m are set, byte i for bit i.
PCX_TARGET_AVX2 inline __m256i SpreadBits(uint32_t m) {
    const __m256i byteOf = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                                            3, 3, 3, 3, 3, 3);
    const __m256i bitOf = _mm256_set1_epi64x((long long)0x8040201008040201ull);
    __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32((int)m), byteOf);
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bitOf), bitOf);
}

// Stores count (at most 63) copies of v in 32-byte pieces.
PCX_TARGET_AVX2 inline void FillWide(uint8_t* to, uint8_t v, uint32_t count) {
    __m256i s = _mm256_set1_epi8((char)v);
    _mm256_storeu_si256((__m256i*)to, s);
    if (count > 32) _mm256_storeu_si256((__m256i*)(to + 32), s);
}

// The block's bytes as they go out, in four pieces of 16.
struct Pieces {
    __m128i piece[4];
};

// Gathers the bytes of the pieces marked in keep to o; returns the
// position after them. All four pieces for a whole block, whether marked
// or not (a piece with none stores bytes that the next ones overwrite).
PCX_TARGET_AVX2 inline uint8_t* PutAll(uint8_t* o, const Pieces& p, uint64_t keep) {
    for (int c = 0; c < 4; c++) o = gather::PutKept(o, p.piece[c], (uint32_t)(keep >> (16 * c)));
    return o;
}

// The pieces from the first marked to the last, for the bytes between runs.
PCX_TARGET_AVX2 inline uint8_t* PutBetween(uint8_t* o, const Pieces& p, uint64_t keep) {
    if (keep == 0) return o;
    uint32_t last = (63u - (uint32_t)__builtin_clzll(keep)) / 16;
    for (uint32_t c = (uint32_t)__builtin_ctzll(keep) / 16; c <= last; c++) {
        o = gather::PutKept(o, p.piece[c], (uint32_t)(keep >> (16 * c)));
    }
    return o;
}

class Coding {
public:
    struct Block {
        __m256i a, b, oneB, twoA, twoB;
        uint64_t marks, ones, twos;
    };
    using Bytes = Pieces;

    PCX_TARGET_AVX2 explicit Coding(uint8_t flip)
        : flip_(_mm256_set1_epi8((char)flip)),
          one_(_mm256_set1_epi8((char)rle::RunCode(1))),
          two_(_mm256_set1_epi8((char)rle::RunCode(2))),
          lastLane_(_mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, -1)) {}

    PCX_TARGET_AVX2 void Load(const uint8_t* in, Block* k) const {
        k->a = _mm256_loadu_si256((const __m256i*)in);
        k->b = _mm256_loadu_si256((const __m256i*)(in + 32));
        k->marks = Join(_mm256_and_si256(k->a, _mm256_slli_epi16(k->a, 1)),
                        _mm256_and_si256(k->b, _mm256_slli_epi16(k->b, 1)));
        const __m256i oneA = _mm256_cmpeq_epi8(k->a, one_);
        k->oneB = _mm256_cmpeq_epi8(k->b, one_);
        k->twoA = _mm256_cmpeq_epi8(k->a, two_);
        k->twoB = _mm256_cmpeq_epi8(k->b, two_);
        k->ones = Join(oneA, k->oneB);
        k->twos = Join(k->twoA, k->twoB);
    }
    // The bytes that take the next one's value are those of the C2
    // compare, and C1 in the last byte, unless such a byte is a value byte
    // instead of a code (then, rarely, they come from the bits).
    PCX_TARGET_AVX2 void MakeBytes(const Block& k, const uint8_t* in, uint64_t codes, uint64_t live, uint64_t taken,
                                   Pieces* out) const {
        __m256i takenA = k.twoA;
        __m256i takenB = _mm256_or_si256(k.twoB, _mm256_and_si256(k.oneB, lastLane_));
        const uint64_t lastByte = 1ull << 63;
        if (((k.twos | (k.ones & lastByte)) & ~codes & live) != 0) [[unlikely]] {
            takenA = SpreadBits((uint32_t)taken);
            takenB = SpreadBits((uint32_t)(taken >> 32));
        }
        const __m256i va =
            _mm256_xor_si256(_mm256_blendv_epi8(k.a, _mm256_loadu_si256((const __m256i*)(in + 1)), takenA), flip_);
        const __m256i vb =
            _mm256_xor_si256(_mm256_blendv_epi8(k.b, _mm256_loadu_si256((const __m256i*)(in + 33)), takenB), flip_);
        *out = Pieces{{_mm256_castsi256_si128(va), _mm256_extracti128_si256(va, 1), _mm256_castsi256_si128(vb),
                       _mm256_extracti128_si256(vb, 1)}};
    }
    PCX_TARGET_AVX2 static uint8_t* PutAll(uint8_t* o, const Pieces& p, uint64_t keep) { return ::PutAll(o, p, keep); }
    PCX_TARGET_AVX2 static uint8_t* PutBetween(uint8_t* o, const Pieces& p, uint64_t keep) {
        return ::PutBetween(o, p, keep);
    }
    PCX_TARGET_AVX2 static void Fill(uint8_t* o, uint8_t v, uint32_t count) { FillWide(o, v, count); }

private:
    __m256i flip_, one_, two_, lastLane_;
};

}  // namespace

namespace decoding {

PCX_TARGET_AVX2 uint32_t DecodeBlocksAVX2(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep, uint8_t flip) {
    return DecodeBlocks(Coding(flip), g, part, k, keep, flip);
}

}  // namespace decoding

#endif

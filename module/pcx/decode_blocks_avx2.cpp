// The decoder's block step with 32-byte vectors. Nearly all codes of
// photo-like data are runs of one or two (C1 or C2 and a value byte). Per
// block, the code byte of a run of one is dropped and that of a run of two
// takes its value byte's value, so both become literals, and the block's
// bytes are gathered straight into the part 8 at a time. A block with one
// other code, the most common case after none, goes as the bytes before
// it, its run and the bytes after, on the same path as a block with none;
// further codes are taken one by one, each between the gathered bytes
// before and after it.
#include "block_stores.h"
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

struct Stores {
    using Bytes = Pieces;
    PCX_TARGET_AVX2 static uint8_t* PutAll(uint8_t* o, const Pieces& p, uint64_t keep) { return ::PutAll(o, p, keep); }
    PCX_TARGET_AVX2 static uint8_t* PutBetween(uint8_t* o, const Pieces& p, uint64_t keep) {
        return ::PutBetween(o, p, keep);
    }
    PCX_TARGET_AVX2 static void Fill(uint8_t* o, uint8_t v, uint32_t count) { FillWide(o, v, count); }
};

}  // namespace

namespace decoding {

PCX_TARGET_AVX2 uint32_t DecodeBlocksAVX2(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep, uint8_t flip) {
    const uint8_t* base = g->ioBuffer;
    const uint32_t size = g->ioSize;
    const __m256i flipAll = _mm256_set1_epi8((char)flip);
    const __m256i one = _mm256_set1_epi8((char)rle::RunCode(1));
    const __m256i two = _mm256_set1_epi8((char)rle::RunCode(2));
    const uint64_t lastByte = 1ull << 63;
    const __m256i lastLane = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, -1);
    uint32_t q = g->ioPos;  // the next code or literal byte
    // A block of literals and runs of one or two stores at most 64 bytes,
    // one with one other code at most 64 + 63 (within the block room);
    // one with more goes a run at a time.
    while (((q & ~63u) + 64 + 8 <= size) && k + kGatherRoom <= keep) {
        const uint32_t block = q & ~63u;
        const uint8_t* in = base + block;
        const uint64_t live = ~0ull << (q & 63);
        const __m256i a = _mm256_loadu_si256((const __m256i*)in);
        const __m256i b = _mm256_loadu_si256((const __m256i*)(in + 32));
        const uint64_t marks =
            Join(_mm256_and_si256(a, _mm256_slli_epi16(a, 1)), _mm256_and_si256(b, _mm256_slli_epi16(b, 1)));
        const uint64_t codes = wide::CodesAmong(marks & live);
        const __m256i oneA = _mm256_cmpeq_epi8(a, one), oneB = _mm256_cmpeq_epi8(b, one);
        const __m256i twoA = _mm256_cmpeq_epi8(a, two), twoB = _mm256_cmpeq_epi8(b, two);
        const uint64_t allOnes = Join(oneA, oneB), allTwos = Join(twoA, twoB);
        const uint64_t ones = codes & allOnes;
        const uint64_t twos = codes & allTwos & ~lastByte;
        // A code in the block's last byte has its value byte in the next
        // block: a run of one there becomes that byte, as a run of two's
        // code does; other codes there are taken one by one.
        const uint64_t dropped = ones & ~lastByte;
        const uint64_t taken = twos | (ones & lastByte);
        const uint64_t others = codes & ~ones & ~twos;
        const uint64_t kept = live & ~dropped & ~others & ~(others << 1);
        // The bytes that take the next one's value are those of the C2
        // compare, and C1 in the last byte, unless such a byte is a value
        // byte instead of a code (then, rarely, they come from the bits).
        __m256i takenA = twoA;
        __m256i takenB = _mm256_or_si256(twoB, _mm256_and_si256(oneB, lastLane));
        if (((allTwos | (allOnes & lastByte)) & ~codes & live) != 0) [[unlikely]] {
            takenA = SpreadBits((uint32_t)taken);
            takenB = SpreadBits((uint32_t)(taken >> 32));
        }
        const __m256i va =
            _mm256_xor_si256(_mm256_blendv_epi8(a, _mm256_loadu_si256((const __m256i*)(in + 1)), takenA), flipAll);
        const __m256i vb =
            _mm256_xor_si256(_mm256_blendv_epi8(b, _mm256_loadu_si256((const __m256i*)(in + 33)), takenB), flipAll);
        const Pieces pieces{{_mm256_castsi256_si128(va), _mm256_extracti128_si256(va, 1), _mm256_castsi256_si128(vb),
                             _mm256_extracti128_si256(vb, 1)}};
        const BlockEnd end = StoreBlock<Stores>(g, part, &k, keep, in, block, pieces, kept, others, flip);
        if (end == BlockEnd::NoRoom) break;
        if (end == BlockEnd::Stopped) return k;
        // Past the block, and past the next one's first byte when it is the
        // value byte of a code in the block's last byte.
        q = block + 64 + (uint32_t)(codes >> 63);
    }
    g->ioPos = (uint16_t)q;
    return k;
}

}  // namespace decoding

#endif

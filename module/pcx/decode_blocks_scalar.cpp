// The decoder's block step in general-purpose registers: the block's bytes
// with both top bits set are marked eight at a time, and from the stream
// position on, the first mark is the next code byte (a run's value byte lies
// before the position and is masked off). Literals up to it go out a word
// at a time, the run as one word or eight. The position steps from mark to
// mark with a mask, so the loop waits on no memory load between codes.
#include "decode_blocks.h"
#include "run_length.h"
#include "wide_words.h"

namespace decoding {

uint32_t DecodeBlocksScalar(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep, uint8_t flip) {
    const uint64_t flipWord = wide::kEveryByte * flip;
    const uint8_t* base = g->ioBuffer;
    const uint32_t size = g->ioSize;
    uint32_t q = g->ioPos;  // the next code or literal byte
    const uint32_t lastK = keep - kBlockRoom;  // k may go on while at most this
    while (((q & ~63u) + 64 + 8 <= size) && k <= lastK) {
        const uint32_t block = q & ~63u;
        uint64_t codes = wide::CodesAmong(wide::MarkedBytes(base + block) & (~0ull << (q & 63)));
        while (codes != 0) {
            uint32_t p = block + (uint32_t)__builtin_ctzll(codes);
            uint32_t n = p - q;
            wide::Store(part + k, wide::Load(base + q) ^ flipWord);
            for (uint32_t i = 8; i < n; i += 8) wide::Store(part + k + i, wide::Load(base + q + i) ^ flipWord);
            k += n;
            uint32_t count = rle::RunCount(base[p]);
            uint64_t run = wide::kEveryByte * (uint8_t)(base[p + 1] ^ flip);
            wide::Store(part + k, run);
            if (count > 8) {
                for (uint32_t i = 8; i < 64; i += 8) wide::Store(part + k + i, run);
            }
            k += count;
            q = p + 2;
            codes &= codes - 1;
            if (k > lastK) break;
        }
        if (k > lastK) break;
        // Literals to the block's end (none when its last code's value byte
        // lies in the next block).
        if (q < block + 64) {
            uint32_t n = block + 64 - q;
            for (uint32_t i = 0; i < n; i += 8) wide::Store(part + k + i, wide::Load(base + q + i) ^ flipWord);
            k += n;
            q = block + 64;
        }
    }
    g->ioPos = (uint16_t)q;
    return k;
}

}  // namespace decoding

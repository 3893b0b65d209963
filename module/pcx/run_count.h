// The count of the bytes the run rule (encoder.cpp) emits for a line,
// from masks of whole blocks rather than stretch by stretch: every stretch
// of equal bytes costs 2 (a run, or a single byte written as a run of one),
// less 1 for a single byte that stands for itself; a stretch longer than a
// run (64 bytes or more, so it starts in one block and ends in a later one)
// gets its exact cost when its end is found.
#pragma once

#include "block_masks.h"
#include "run_length.h"

#include <stdint.h>

namespace counting {

// The cost of a stretch of r >= 64 bytes of written value w, beyond the 2
// already counted for its start.
inline uint64_t LongStretchExtra(uint64_t r, uint8_t w) {
    uint64_t rest = r % rle::kMaxRun;
    uint64_t tail = rest >= 2 ? 2 : rest == 1 ? (rle::IsRunCode(w) ? 2 : 1) : 0;
    return 2 * (r / rle::kMaxRun) + tail - 2;
}

template <class Masks>
inline __attribute__((always_inline)) uint32_t CountLine(const uint8_t* src, int32_t length, uint8_t flip) {
    uint64_t total = 0;
    int64_t open = 0;  // where the last stretch seen began
    for (int32_t b = 0; b < length; b += 64) {
        masks::LineBlock m = masks::BlockOfLine<Masks>(src, length, b, flip);
        const uint64_t starts = ~m.same & m.inLine;
        const uint64_t lowSingles = starts & ~m.nextSame & ~m.high;
        total += 2 * (uint64_t)__builtin_popcountll(starts) - (uint64_t)__builtin_popcountll(lowSingles);
        if (starts != 0) {
            int64_t first = b + __builtin_ctzll(starts);
            if (first - open >= 64) total += LongStretchExtra((uint64_t)(first - open), (uint8_t)(src[open] ^ flip));
            open = b + 63 - __builtin_clzll(starts);
        }
        // The blocks a stretch covers whole hold no start: on to the one
        // where it ends.
        if ((m.nextSame >> 63) != 0 && length - b >= 128 && src[b + 127] == src[open]) {
            int32_t end = (int32_t)open + Masks::StretchAt(src, (int32_t)open, length);
            if (end - b >= 128) b = (end & ~63) - 64;
        }
    }
    if (length - open >= 64) total += LongStretchExtra((uint64_t)(length - open), (uint8_t)(src[open] ^ flip));
    return (uint32_t)total;
}

}  // namespace counting

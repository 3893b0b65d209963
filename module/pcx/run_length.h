// The run-length byte scheme of the data section, for every routine that
// reads or writes it.
//
//   code byte   7 6 5 4 3 2 1 0
//              +---+-----------+
//              |1 1|   count   |  run: the next byte, the value byte (any
//              +---+-----------+  value, never a code), repeated count times
//              +---------------+
//              | literal < C0  |  any other byte stands for itself
//              +---------------+
//
// A count of 0 (code byte C0) produces nothing. A value of C0 or above cannot
// stand for itself, so it is written as a run of one (C1, value). Nothing
// marks the end of a scanline: it ends when its bytes are complete, and the
// next one begins with the next code byte. A run may go on from one plane part
// into the next, and some writers let it go on into the next scanline.
#pragma once

#include <stdint.h>

namespace rle {

constexpr uint8_t kRunMark = 0xC0;   // both top bits: a run's code byte
constexpr uint8_t kCountMask = 0x3F;  // a code byte's low six bits: its count
constexpr uint32_t kMaxRun = 63;      // the largest count six bits hold

inline bool IsRunCode(uint8_t b) { return (b & kRunMark) == kRunMark; }
inline uint32_t RunCount(uint8_t code) { return code & kCountMask; }
inline uint8_t RunCode(uint32_t count) { return (uint8_t)(kRunMark | count); }

// What used-up data read as: every pair of filler bytes is a run of 63.
constexpr uint8_t kFiller = 0xFF;

}  // namespace rle

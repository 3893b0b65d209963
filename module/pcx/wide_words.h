// Eight bytes at a time: loads and stores of 64-bit words in memory order
// (byte i of the memory is bits 8i..8i+7 of the word, whatever the machine),
// and the byte tests and bit masks the codec's hot loops build from them.
// A mask over a 64-byte block has bit j for byte j.
#pragma once

#include <bit>
#include <stdint.h>
#include <string.h>

namespace wide {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;  // 1 in each byte
constexpr uint64_t kTopBits = 0x8080808080808080ull;    // bit 7 of each byte

inline uint64_t Load(const uint8_t* p) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

inline void Store(uint8_t* p, uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    memcpy(p, &w, sizeof w);
}

// Position in memory of the first byte of a word that is not 0; the word
// must not be 0.
inline uint32_t FirstNonZero(uint64_t w) { return (uint32_t)__builtin_ctzll(w) >> 3; }

// Bit 7 set in each byte whose two top bits are both set (a run's code byte).
inline uint64_t CodeBytes(uint64_t w) { return w & (w << 1) & kTopBits; }

// Bit 7 set in each byte of x that is 0.
inline uint64_t ZeroBytes(uint64_t x) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & low7) + low7) | x | low7);
}

// The top bits of a word's eight bytes as eight bits, byte i to bit i.
inline uint64_t GatherTopBits(uint64_t t) { return ((t >> 7) * 0x0102040810204080ull) >> 56; }

// The mask of the 64 bytes at p with both top bits set.
inline uint64_t MarkedBytes(const uint8_t* p) {
    uint64_t marks = 0;
    for (int t = 0; t < 8; t++) marks |= GatherTopBits(CodeBytes(Load(p + 8 * t))) << (8 * t);
    return marks;
}

// The code bytes among marked bytes, when the first marked byte of the mask
// is a code or a literal: in a row of marked bytes the first is a code, the
// next its value byte, and so on. Adding a row's first bit to the row clears
// it when the row starts at an even position, which sorts the rows by the
// parity of their start; the codes are the bits of that parity in each.
inline uint64_t CodesAmong(uint64_t marks) {
    const uint64_t even = 0x5555555555555555ull;
    uint64_t starts = marks & ~(marks << 1);
    uint64_t evenRows = marks & ~(marks + (starts & even));
    return (evenRows & even) | (marks & ~evenRows & ~even);
}

}  // namespace wide

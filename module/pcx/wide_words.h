// Eight bytes at a time: loads and stores of 64-bit words in memory order
// (byte i of the memory is bits 8i..8i+7 of the word, whatever the machine),
// for the codec's hot loops.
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

}  // namespace wide

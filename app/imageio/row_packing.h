// A row of bytes packed for keeping in memory: stretches of 16 or more
// equal bytes, which flat artwork is full of, become a count and a value;
// the rest is kept two bytes to one where every byte is below 16 (the
// index rows of 16-colour images), else as it is. A row never grows by
// more than kPackedSlack bytes, and packing and unpacking are a few word
// operations a 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imageio {

// The most a packed row exceeds its own length by.
constexpr size_t kPackedSlack = 4;

// Appends the n bytes at row, packed, to out.
void PackRow(const uint8_t* row, size_t n, std::vector<uint8_t>* out);

// Unpacks one row of n bytes from packed into row; returns the packed
// bytes that follow it.
const uint8_t* UnpackRow(const uint8_t* packed, uint8_t* row, size_t n);

}  // namespace imageio

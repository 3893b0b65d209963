#include "row_packing.h"

#include <cstring>

namespace imageio {
namespace {

// A piece of a packed row starts with a 4-byte word: its length in bytes,
// with the top bit set for a stretch of one value (which follows in one
// byte) and clear for bytes kept as they are (which follow).
constexpr uint32_t kSameBit = 0x80000000u;
constexpr size_t kBlock = 16;

bool BlockIs(const uint8_t* p, uint64_t same) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a ^ same) | (b ^ same)) == 0;
}

void PutWord(std::vector<uint8_t>* out, uint32_t word) {
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    out->insert(out->end(), bytes, bytes + 4);
}

void PutKept(const uint8_t* from, size_t n, std::vector<uint8_t>* out) {
    if (n == 0) return;
    PutWord(out, (uint32_t)n);
    out->insert(out->end(), from, from + n);
}

}  // namespace

void PackRow(const uint8_t* row, size_t n, std::vector<uint8_t>* out) {
    // Rows are far shorter than 2 GiB (32767 pixels of four bytes), so a
    // length always fits below the top bit.
    size_t kept = 0;  // start of the bytes not yet packed
    size_t i = 0;
    while (i + kBlock <= n) {
        const uint64_t same = 0x0101010101010101u * row[i];
        if (!BlockIs(row + i, same)) {
            i += kBlock;
            continue;
        }
        // A block of one value: widen it both ways, byte by byte.
        size_t start = i;
        while (start > kept && row[start - 1] == row[i]) --start;
        size_t end = i + kBlock;
        while (end + kBlock <= n && BlockIs(row + end, same)) end += kBlock;
        while (end < n && row[end] == row[i]) ++end;
        PutKept(row + kept, start - kept, out);
        PutWord(out, kSameBit | (uint32_t)(end - start));
        out->push_back(row[i]);
        kept = i = end;
    }
    PutKept(row + kept, n - kept, out);
}

const uint8_t* UnpackRow(const uint8_t* packed, uint8_t* row, size_t n) {
    for (size_t done = 0; done < n;) {
        uint32_t word;
        std::memcpy(&word, packed, 4);
        packed += 4;
        const size_t length = word & ~kSameBit;
        if (word & kSameBit) {
            std::memset(row + done, *packed++, length);
        } else {
            std::memcpy(row + done, packed, length);
            packed += length;
        }
        done += length;
    }
    return packed;
}

}  // namespace imageio

#include "row_packing.h"

#include <cstring>

namespace imageio {
namespace {

// A piece of a packed row starts with a 4-byte word: its length in bytes
// of the row, with the top bit set for a stretch of one value (which
// follows in one byte), the next bit for bytes below 16 (which follow two
// to a byte, the first in the low half), neither for bytes kept as they
// are (which follow).
constexpr uint32_t kSameBit = 0x80000000u;
constexpr uint32_t kNibblesBit = 0x40000000u;
constexpr uint32_t kLengthBits = kNibblesBit - 1;
constexpr size_t kBlock = 16;

bool AllBelow16(const uint8_t* p, size_t n) {
    uint8_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= p[i];
    return any < 16;
}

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

// Index rows of 16-colour images take half the room.
void PutKept(const uint8_t* from, size_t n, std::vector<uint8_t>* out) {
    if (n == 0) return;
    if (!AllBelow16(from, n)) {
        PutWord(out, (uint32_t)n);
        out->insert(out->end(), from, from + n);
        return;
    }
    PutWord(out, kNibblesBit | (uint32_t)n);
    const size_t at = out->size();
    out->resize(at + (n + 1) / 2);
    uint8_t* to = out->data() + at;
    for (size_t i = 0; i < n / 2; ++i) to[i] = (uint8_t)(from[2 * i] | from[2 * i + 1] << 4);
    if (n % 2) to[n / 2] = from[n - 1];
}

}  // namespace

void PackRow(const uint8_t* row, size_t n, std::vector<uint8_t>* out) {
    // Rows are far shorter than 1 GiB (32767 pixels of four bytes), so a
    // length always fits below the two top bits.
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
        const size_t length = word & kLengthBits;
        if (word & kSameBit) {
            std::memset(row + done, *packed++, length);
        } else if (word & kNibblesBit) {
            uint8_t* to = row + done;
            for (size_t i = 0; i < length / 2; ++i) {
                to[2 * i] = packed[i] & 15;
                to[2 * i + 1] = packed[i] >> 4;
            }
            if (length % 2) to[length - 1] = packed[length / 2];
            packed += (length + 1) / 2;
        } else {
            std::memcpy(row + done, packed, length);
            packed += length;
        }
        done += length;
    }
    return packed;
}

}  // namespace imageio

// Byte gathering for the vector codings: for each mask of an 8-byte group,
// the byte shuffle that gathers the bytes whose bits are set, lowest first,
// with zero bytes after them.
#pragma once

#include <stdint.h>

namespace packing {

struct PackTable {
    uint8_t control[256][8];
};

constexpr PackTable MakePackTable() {
    PackTable t{};
    for (int m = 0; m < 256; m++) {
        int n = 0;
        for (int b = 0; b < 8; b++) {
            if (m & (1 << b)) t.control[m][n++] = (uint8_t)b;
        }
        for (; n < 8; n++) t.control[m][n] = 0x80;  // a zero byte
    }
    return t;
}

inline constexpr PackTable kPack = MakePackTable();

}  // namespace packing

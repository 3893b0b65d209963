// The compiled resource file and the templates in it, shared by the
// resource compiler (tools/) and the Resource and Dialog Managers.
//
// Every number is in the native byte order of the machine the file is built
// for: the module reads template rectangles in place, as the host's records.
//
//   file      magic "PCXRSRC" NUL, uint16 kByteOrderMark, uint16 0,
//             uint32 entry count, then the entries, then the data
//   entry     uint32 type, int16 id, uint16 0, uint32 offset, uint32 length
//             (offset from the start of the file)
//
//   DLOG      Rect bounds, int16 procID, int16 visible, int16 goAway,
//             int16 item list id, uint8 title length, title bytes
//   ALRT      Rect bounds, int16 item list id, int16 stages
//   DITL      int16 item count, then per item: int16 type, Rect box,
//             uint16 text length, text bytes, one pad byte when odd
//
// Rect is top, left, bottom, right, int16 each.
#pragma once

#include "toolbox.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tb::rsrc {

constexpr char kMagic[8] = {'P', 'C', 'X', 'R', 'S', 'R', 'C', '\0'};
constexpr uint16_t kByteOrderMark = 0x0102;
constexpr size_t kFileHeaderSize = 16;
constexpr size_t kEntrySize = 16;

constexpr ResType kDialogType = TB_FOURCC('D', 'L', 'O', 'G');
constexpr ResType kAlertType = TB_FOURCC('A', 'L', 'R', 'T');
constexpr ResType kItemListType = TB_FOURCC('D', 'I', 'T', 'L');

constexpr size_t kDialogFixedSize = 17;  // up to and including the title length
constexpr size_t kDialogItemListAt = 14;
constexpr size_t kAlertSize = 12;
constexpr size_t kAlertItemListAt = 8;
constexpr size_t kItemFixedSize = 12;    // type, box, text length

// Reads a native-order number at p (no alignment needed).
template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Rect LoadRect(const uint8_t* p) {
    return Rect{Load<int16_t>(p), Load<int16_t>(p + 2), Load<int16_t>(p + 4), Load<int16_t>(p + 6)};
}

}  // namespace tb::rsrc

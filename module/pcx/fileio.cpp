// Little-endian byte, word, double-word and block transfers at the open
// file's current position. Each costs one File Manager call; a failure is
// recorded in result and never cleared here.
#include "pcx.h"

namespace {

// Moves count bytes between buf and the file; records a failure.
void Transfer(GlobalData* g, void* buf, int32_t count) {
    if (OSErr err = FSRead(FileRefOf(g), &count, buf)) g->result = err;
}

void Emit(GlobalData* g, const void* buf, int32_t count) {
    if (OSErr err = FSWrite(FileRefOf(g), &count, buf)) g->result = err;
}

}  // namespace

extern "C" {

uint8_t readBYTE(GlobalData* g) {
    uint8_t b[1] = {0};
    Transfer(g, b, 1);
    return b[0];
}

uint16_t readWORD(GlobalData* g) {
    uint8_t b[2] = {0, 0};
    Transfer(g, b, 2);
    return (uint16_t)(b[0] | (b[1] << 8));
}

// Part of the exported interface; no PCX field is a double word.
uint32_t readDWORD(GlobalData* g) {
    uint8_t b[4] = {0, 0, 0, 0};
    Transfer(g, b, 4);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

void readCount(GlobalData* g, void* buffer, int32_t count) { Transfer(g, buffer, count); }

void writeBYTE(GlobalData* g, int32_t value) {
    uint8_t b[1] = {(uint8_t)(value & 0xFF)};
    Emit(g, b, 1);
}

void writeWORD(GlobalData* g, int32_t value) {
    uint32_t v = (uint32_t)value;
    uint8_t b[2] = {(uint8_t)(v & 0xFF), (uint8_t)((v >> 8) & 0xFF)};
    Emit(g, b, 2);
}

// Part of the exported interface; no PCX field is a double word.
void writeDWORD(GlobalData* g, uint32_t value) {
    uint8_t b[4] = {(uint8_t)(value & 0xFF), (uint8_t)((value >> 8) & 0xFF), (uint8_t)((value >> 16) & 0xFF),
                    (uint8_t)((value >> 24) & 0xFF)};
    Emit(g, b, 4);
}

void writeCount(GlobalData* g, const void* buffer, int32_t count) { Emit(g, buffer, count); }

}  // extern "C"

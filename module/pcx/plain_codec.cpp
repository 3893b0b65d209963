// The plain scanline codec: the byte scheme (run_length.h) and nothing else.
#include "plain_codec.h"

#include "decode_input.h"
#include "run_length.h"

namespace {

// Stores byte k of the scanline: part k / partBytes, of which only the first
// partKeep bytes are kept.
void Put(GlobalData* g, uint8_t* dest, uint32_t k, uint8_t v) {
    uint32_t p = k / g->partBytes;
    uint32_t at = k % g->partBytes;
    if (at < g->partKeep) decoding::Part(g, dest, (int32_t)p)[at] = v;
}

// The stretch of bytes equal to src[i], at most one run long.
int32_t RunAt(const uint8_t* src, int32_t i, int32_t length) {
    int32_t r = 1;
    while (i + r < length && src[i + r] == src[i] && r < (int32_t)rle::kMaxRun) r++;
    return r;
}

// The run rule, each byte handed to emit, which returns false to stop.
template <class Emit>
void RunRule(const uint8_t* src, int32_t length, uint8_t flip, Emit emit) {
    for (int32_t i = 0; i < length;) {
        int32_t r = RunAt(src, i, length);
        uint8_t w = (uint8_t)(src[i] ^ flip);
        i += r;
        if (r >= 2 || rle::IsRunCode(w)) {
            if (!emit(rle::RunCode((uint32_t)r)) || !emit(w)) return;
        } else if (!emit(w)) {
            return;
        }
    }
}

}  // namespace

namespace plain {

uint32_t Decode(GlobalData* g, uint8_t* dest) {
    const uint32_t line = g->lineBytes;
    const uint8_t flip = ComplementsData(g) ? 0xFF : 0x00;
    uint32_t k = 0;
    // A run left over from the scanline before goes on here first.
    uint32_t count = g->runLeft;
    uint8_t v = g->runValue;
    for (;;) {
        for (; count != 0 && k < line; count--) Put(g, dest, k++, v);
        if (k == line) break;
        uint8_t b;
        if (!decoding::TakeByte(g, &b)) break;
        count = 1;
        v = b;
        if (rle::IsRunCode(b)) {
            count = rle::RunCount(b);
            if (!decoding::TakeByte(g, &v)) {  // the code byte stays consumed
                count = 0;
                break;
            }
        }
        v = (uint8_t)(v ^ flip);
    }
    g->runLeft = count;
    g->runValue = v;
    // Complete parts only: a failed read leaves the rest of dest alone.
    for (int32_t p = 0; p < g->partCount && (uint64_t)(p + 1) * g->partBytes <= k; p++) {
        decoding::ClearUnreached(g, decoding::Part(g, dest, p));
    }
    return k;
}

uint32_t Encode(GlobalData* g, const uint8_t* src, int32_t length, uint8_t flip) {
    uint32_t emitted = 0;
    RunRule(src, length, flip, [g, &emitted](uint8_t b) {
        g->ioBuffer[g->ioPos++] = b;
        emitted++;
        if (g->ioPos == g->ioSize) WriteDataBuffer(g);
        return g->result == 0;
    });
    return emitted;
}

uint32_t Count(const uint8_t* src, int32_t length, uint8_t flip) {
    uint32_t counted = 0;
    RunRule(src, length, flip, [&counted](uint8_t) {
        counted++;
        return true;
    });
    return counted;
}

}  // namespace plain

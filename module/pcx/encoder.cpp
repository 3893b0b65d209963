// Run-length encoding of scanlines into the I/O buffer, and the count of the
// bytes it will produce, for the two passes of a save.
//
// Byte scheme of the data section:
//
//     1 1 n n n n n n   v v v v v v v v     run: n (1..63) copies of v
//     0 x x x x x x x                       literal byte 0x00..0x7F
//     1 0 x x x x x x                       literal byte 0x80..0xBF
//
// A value of 0xC0 or above cannot stand alone; it goes out as a run of one.
// Runs never reach past the end of the line, so every scanline decodes alone.
#include "pcx.h"

namespace {

enum { kMaxRun = 63, kRunFlag = 0xC0 };

// Length of the stretch of bytes equal to src[i], at most kMaxRun and never
// past the end of the line. The one place that compares source bytes.
inline int32_t RunAt(const uint8_t* src, int32_t i, int32_t length) {
    int32_t end = length - i > kMaxRun ? i + kMaxRun : length;
    uint8_t v = src[i];
    int32_t j = i + 1;
    while (j < end && src[j] == v) ++j;
    return j - i;
}

// The run rule. Both passes go through here, so the count of the estimate
// and the bytes of the write cannot disagree. Out::Pair emits a code byte
// and a value, Out::Byte a literal; either returns false to stop the line.
template <class Out>
inline void EncodeLine(const uint8_t* src, int32_t length, uint8_t flip, Out& out) {
    int32_t i = 0;
    while (i < length) {
        int32_t n = RunAt(src, i, length);
        uint8_t w = (uint8_t)(src[i] ^ flip);
        bool ok = (n >= 2 || (w & kRunFlag) == kRunFlag) ? out.Pair((uint8_t)(kRunFlag + n), w)
                                                          : out.Byte(w);
        if (!ok) return;
        i += n;
    }
}

struct Counter {
    uint32_t total = 0;
    bool Pair(uint8_t, uint8_t) {
        total += 2;
        return true;
    }
    bool Byte(uint8_t) {
        total += 1;
        return true;
    }
};

// Appends to the I/O buffer and writes it out each time it fills; a failed
// write stops the line with the buffer left full.
struct BufferWriter {
    GlobalData* g;
    uint32_t emitted = 0;
    bool Put(uint8_t b) {
        g->ioBuffer[g->ioPos++] = b;
        emitted++;
        if (g->ioPos == g->ioSize) {
            WriteDataBuffer(g);
            if (g->result != 0) return false;
        }
        return true;
    }
    bool Pair(uint8_t code, uint8_t value) { return Put(code) && Put(value); }
    bool Byte(uint8_t value) { return Put(value); }
};

// The line a row becomes: the packed planes for 16-colour images, the host's
// row itself otherwise.
int32_t LineLength(const GlobalData* g) {
    if (g->pixelFormat == kFormat4Plane) return (int32_t)(4 * SavedPlaneBytes(g));
    return g->host->rowStride;
}

uint8_t FlipOf(const GlobalData* g) { return ComplementsData(g) ? 0xFF : 0x00; }

}  // namespace

extern "C" {

uint32_t encode_estimate(GlobalData* g, const uint8_t* src) {
    Counter counter;
    EncodeLine(src, LineLength(g), FlipOf(g), counter);
    return counter.total;
}

uint32_t encode(GlobalData* g, const uint8_t* src) {
    // Without an I/O buffer there is nowhere to put the bytes (a write
    // continue without a successful write start).
    if (g->ioBuffer == nullptr || g->ioSize == 0) {
        g->result = kErrBadParams;
        return 0;
    }
    BufferWriter writer{g};
    EncodeLine(src, LineLength(g), FlipOf(g), writer);
    return writer.emitted;
}

void WriteDataBuffer(GlobalData* g) {
    // More bytes than the estimate counted would overrun the place of the
    // trailing palette and the size reported to the host: the rows differ
    // from the ones that were counted.
    if (g->ioPos > g->dataLeft) {
        g->result = kErrBadParams;
        return;
    }
    writeCount(g, g->ioBuffer, (int32_t)g->ioPos);
    if (g->result == 0) {
        g->dataLeft -= g->ioPos;
        g->ioPos = 0;
    }
}

}  // extern "C"

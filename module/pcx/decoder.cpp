// The run-length decoder (byte scheme: run_length.h): encoded scanlines from
// the file, through the I/O buffer, into a host row or the plane buffer.
//
// One scanline is decoded part by part. Far from a part's end the block
// step (decode_blocks.h) takes whole 64-byte blocks of the stream; the rest,
// and whatever the block step cannot take, goes one code at a time. A run
// may go on from one part into the next, and from the end of a scanline
// into the next scanline, as other readers of the format take it; past the
// last row it is dropped, as no scanline follows.
#include "codec_path.h"
#include "decode_blocks.h"
#include "decode_input.h"
#include "pcx.h"
#include "plain_codec.h"
#include "run_length.h"
#include "wide_words.h"

#include <string.h>

namespace {

using decoding::kBlockRoom;
using BlockStep = uint32_t (*)(GlobalData*, uint8_t*, uint32_t, uint32_t, uint8_t);

// Stores n copies of v at positions k.. of a part, keeping only those
// below keep.
inline void StoreRun(uint8_t* part, uint32_t k, uint32_t n, uint32_t keep, uint8_t v) {
    if (k >= keep) return;
    // Short runs, the most, as one word when it fits below keep (the bytes
    // past the run are the part's next ones).
    if (n <= 8 && keep - k >= 8) {
        wide::Store(part + k, wide::kEveryByte * v);
        return;
    }
    memset(part + k, v, keep - k < n ? keep - k : n);
}

inline uint32_t Stopped(GlobalData* g, uint32_t produced) {
    g->runLeft = 0;
    return produced;
}

// The block step of a coding and the room below keep it needs to go on.
struct BlockCoding {
    BlockStep step;
    uint32_t room;
};

uint32_t DecodeScanline(GlobalData* g, uint8_t* dest, BlockCoding blocks) {
    int32_t partCount = g->partCount;
    uint32_t partBytes = g->partBytes;
    uint32_t keep = g->partKeep;
    // Parts that lie end to end in the row are decoded as one: the stream
    // runs on across them alike, and the block step need not stop short of
    // each part's end.
    if (partCount > 1 && g->partStride == partBytes) {
        partBytes *= (uint32_t)partCount;
        keep = partBytes;
        partCount = 1;
    }
    const uint8_t flip = ComplementsData(g) ? 0xFF : 0x00;
    uint32_t done = 0;             // scanline bytes produced in earlier parts
    uint32_t runLeft = g->runLeft;  // repetitions of runValue still to produce
    uint8_t runValue = g->runValue;

    for (int32_t p = 0; p < partCount; p++) {
        uint8_t* part = decoding::Part(g, dest, p);
        uint32_t k = 0;
        while (k < partBytes) {
            if (runLeft != 0) {
                uint32_t n = runLeft < partBytes - k ? runLeft : partBytes - k;
                StoreRun(part, k, n, keep, runValue);
                k += n;
                runLeft -= n;
                continue;
            }
            if (k < keep && keep - k >= blocks.room) {
                uint32_t was = k;
                uint16_t from = g->ioPos;
                k = blocks.step(g, part, k, keep, flip);
                if (k != was || g->ioPos != from) continue;
            }
            // A failed read ends the scanline with no run under way.
            uint8_t b;
            if (!decoding::TakeByte(g, &b)) return Stopped(g, done + k);
            if (!rle::IsRunCode(b)) {
                if (k < keep) part[k] = (uint8_t)(b ^ flip);
                k++;
                continue;
            }
            uint8_t v;
            if (!decoding::TakeByte(g, &v)) return Stopped(g, done + k);  // the code byte stays consumed
            runLeft = rle::RunCount(b);
            runValue = (uint8_t)(v ^ flip);
        }
        decoding::ClearUnreached(g, part);
        done += partBytes;
    }
    // What is left of a run begins the next scanline.
    g->runLeft = runLeft;
    g->runValue = runValue;
    return done;
}

// Scanlines stored as they are (encoding 0): the stream's bytes in order.
uint32_t DecodeRaw(GlobalData* g, uint8_t* dest) {
    const uint32_t partBytes = g->partBytes;
    const uint32_t keep = g->partKeep;
    const uint8_t flip = ComplementsData(g) ? 0xFF : 0x00;
    uint32_t done = 0;
    for (int32_t p = 0; p < g->partCount; p++) {
        uint8_t* part = decoding::Part(g, dest, p);
        uint32_t k = 0;
        while (k < partBytes) {
            if (g->ioPos == g->ioSize) {
                ReadDataBuffered(g);
                if (g->result != 0) return done + k;
                if (g->ioPos == g->ioSize) {  // no I/O buffer at all: filler
                    StoreRun(part, k, partBytes - k, keep, (uint8_t)(rle::kFiller ^ flip));
                    k = partBytes;
                    continue;
                }
            }
            const uint8_t* in = g->ioBuffer + g->ioPos;
            uint32_t n = (uint32_t)(g->ioSize - g->ioPos);
            if (n > partBytes - k) n = partBytes - k;
            uint32_t m = k < keep ? (keep - k < n ? keep - k : n) : 0;
            for (uint32_t i = 0; i < m; i++) part[k + i] = (uint8_t)(in[i] ^ flip);
            g->ioPos = (uint16_t)(g->ioPos + n);
            k += n;
        }
        decoding::ClearUnreached(g, part);
        done += partBytes;
    }
    return done;
}

}  // namespace

extern "C" {

void SetScanlineLayout(GlobalData* g, int16_t partCount, uint32_t partBytes, uint32_t partStride,
                       uint32_t partUsed) {
    g->partCount = partCount > 0 ? partCount : 0;
    g->partBytes = partBytes;
    g->partStride = partStride;
    g->partKeep = partBytes < partStride ? partBytes : partStride;
    g->partUsed = partUsed < partStride ? partUsed : partStride;
    // The whole scanline; a length beyond 32 bits is kept at the largest,
    // which the read start refuses like any overlong scanline.
    uint64_t line = (uint64_t)g->partCount * partBytes;
    g->lineBytes = line > UINT32_MAX ? UINT32_MAX : (uint32_t)line;
}

void ReadDataBuffered(GlobalData* g) {
    if (g->dataLeft != 0) {
        uint32_t n = g->dataLeft < g->ioSize ? g->dataLeft : g->ioSize;
        if (n == 0) return;
        // A short last fill goes to the end of the buffer, so that the
        // used-up test (ioPos == ioSize) comes exactly after its bytes.
        uint16_t start = (uint16_t)(g->ioSize - n);
        readCount(g, g->ioBuffer + start, (int32_t)n);
        if (g->result != 0) return;
        g->ioPos = start;
        g->dataLeft -= n;
        return;
    }
    if (!g->shortFileWarned) {
        ShowAlert(kShortFileAlertID);
        g->shortFileWarned = 1;
    }
    if (g->ioSize != 0) {
        memset(g->ioBuffer, rle::kFiller, g->ioSize);
        g->ioPos = 0;
    }
}

uint32_t decode(GlobalData* g, uint8_t* dest) {
    if (g->encoding == kEncodingRaw) return DecodeRaw(g, dest);
    switch (CodecPathOf(g)) {
        case kCodecPlain: return plain::Decode(g, dest);
#if defined(__x86_64__)
        case kCodecAVX2: return DecodeScanline(g, dest, {decoding::DecodeBlocksAVX2, decoding::kGatherRoom});
        case kCodecAVX512: return DecodeScanline(g, dest, {decoding::DecodeBlocksAVX512, decoding::kGatherRoom});
#endif
        default: return DecodeScanline(g, dest, {decoding::DecodeBlocksScalar, kBlockRoom});
    }
}

}  // extern "C"

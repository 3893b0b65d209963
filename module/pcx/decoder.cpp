// The run-length decoder (byte scheme: run_length.h): encoded scanlines from
// the file, through the I/O buffer, into a host row or the plane buffer.
//
// One scanline is decoded part by part. Far from a part's end the block
// step (decode_blocks.h) takes whole 64-byte blocks of the stream; the rest,
// and whatever the block step cannot take, goes one code at a time.
#include "codec_path.h"
#include "decode_blocks.h"
#include "decode_input.h"
#include "pcx.h"
#include "plain_codec.h"
#include "run_length.h"

#include <string.h>

namespace {

using decoding::kBlockRoom;
using BlockStep = uint32_t (*)(GlobalData*, uint8_t*, uint32_t, uint32_t, uint8_t);

// Stores n copies of v at positions k.. of a part, keeping only those
// below keep.
inline void StoreRun(uint8_t* part, uint32_t k, uint32_t n, uint32_t keep, uint8_t v) {
    if (k >= keep) return;
    memset(part + k, v, keep - k < n ? keep - k : n);
}

uint32_t DecodeScanline(GlobalData* g, uint8_t* dest, BlockStep blocks) {
    const uint32_t partBytes = g->partBytes;
    const uint32_t keep = g->partKeep;
    const uint8_t flip = ComplementsData(g) ? 0xFF : 0x00;
    uint32_t done = 0;     // scanline bytes produced in earlier parts
    uint32_t runLeft = 0;  // repetitions of runValue still to produce
    uint8_t runValue = 0;

    for (int32_t p = 0; p < g->partCount; p++) {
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
            if (k < keep && keep - k >= kBlockRoom) {
                uint32_t was = k;
                uint16_t from = g->ioPos;
                k = blocks(g, part, k, keep, flip);
                if (k != was || g->ioPos != from) continue;
            }
            uint8_t b;
            if (!decoding::TakeByte(g, &b)) return done + k;
            if (!rle::IsRunCode(b)) {
                if (k < keep) part[k] = (uint8_t)(b ^ flip);
                k++;
                continue;
            }
            uint8_t v;
            if (!decoding::TakeByte(g, &v)) return done + k;  // the code byte stays consumed
            runLeft = rle::RunCount(b);
            runValue = (uint8_t)(v ^ flip);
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
    switch (CodecPathOf(g)) {
        case kCodecPlain: return plain::Decode(g, dest);
        case kCodecAVX2: return DecodeScanline(g, dest, decoding::DecodeBlocksAVX2);
        default: return DecodeScanline(g, dest, decoding::DecodeBlocksScalar);
    }
}

}  // extern "C"

// The run-length decoder: encoded scanlines from the file, through the I/O
// buffer, into a host row or the plane buffer.
//
// The byte scheme of the data section:
//
//   code byte  7 6 5 4 3 2 1 0
//             +---+-----------+
//             |1 1|   count   |  run: the next byte (any value) is repeated
//             +---+-----------+  count (0..63) times
//             | literal < C0  |  any other byte stands for itself
//             +---------------+
//
// Nothing marks the end of a scanline: it ends when its bytes are complete,
// and repetitions of a run beyond it are dropped. Runs may cross from one
// plane part into the next.
#include "pcx.h"
#include "wide_words.h"

#include <stddef.h>
#include <string.h>

namespace {

constexpr uint8_t kRunMark = 0xC0;
constexpr uint8_t kFiller = 0xFF;  // what used-up data read as

// The next stream byte; false when it cannot be had (result holds why).
inline bool TakeByte(GlobalData* g, uint8_t* b) {
    if (g->ioPos == g->ioSize) {
        ReadDataBuffered(g);
        if (g->result != 0) return false;
        // No I/O buffer at all (no encoded data): the stream is filler.
        if (g->ioPos == g->ioSize) {
            *b = kFiller;
            return true;
        }
    }
    *b = g->ioBuffer[g->ioPos++];
    return true;
}

// Positions from k up to keep; 0 once k has passed keep.
inline uint32_t RoomBelow(uint32_t keep, uint32_t k) { return k < keep ? keep - k : 0; }

// Stores n copies of v at positions k.. of a part, keeping only those
// below keep.
inline void StoreRun(uint8_t* part, uint32_t k, uint32_t n, uint32_t keep, uint8_t v) {
    if (k >= keep) return;
    uint32_t m = keep - k < n ? keep - k : n;
    memset(part + k, v, m);
}

// Stores n literal bytes at positions k.. of a part, keeping only those
// below keep.
template <bool kComplement>
inline void StoreLiterals(uint8_t* part, uint32_t k, const uint8_t* in, uint32_t n, uint32_t keep) {
    if (k >= keep) return;
    uint32_t m = keep - k < n ? keep - k : n;
    if (kComplement) {
        for (uint32_t i = 0; i < m; i++) part[k + i] = (uint8_t)~in[i];
    } else {
        memcpy(part + k, in, m);
    }
}

// Room below keep that DecodeBlocks asks for: a block of literals and a run
// of up to 64, each stored in whole words, and a word of excess.
constexpr uint32_t kBlockRoom = 64 + 64 + 8;

// Bit j set for each of the 64 stream bytes at p that has both top bits set.
inline uint64_t MarkedBytes(const uint8_t* p) {
    uint64_t marks = 0;
    for (int t = 0; t < 8; t++) {
        uint64_t top = wide::CodeBytes(wide::Load(p + 8 * t));
        marks |= (((top >> 7) * 0x0102040810204080ull) >> 56) << (8 * t);
    }
    return marks;
}

// The code bytes among marked bytes (bit j for byte j, the first at a code
// or literal): in a row of marked bytes the first is a code, the next its
// value byte, and so on. Adding a row's first bit to the row clears it when
// the row starts at an even position, which sorts the rows by the parity of
// their start; the codes are the bits of that parity in each.
inline uint64_t CodesAmong(uint64_t marks) {
    const uint64_t even = 0x5555555555555555ull;
    uint64_t starts = marks & ~(marks << 1);
    uint64_t evenRows = marks & ~(marks + (starts & even));
    return (evenRows & even) | (marks & ~evenRows & ~even);
}

// The bulk of a part, far from its end, a block of 64 stream bytes at a
// time (blocks counted from the buffer's start): the block's bytes with both
// top bits set are marked once, and from the stream position on, the first
// mark is the next code byte (a run's value byte lies before the position
// and is masked off). Literals up to it go out a word at a time, the run as
// one word or eight. The position steps from mark to mark with a mask, so
// the loop waits on no memory load between codes.
template <bool kComplement>
uint32_t DecodeBlocks(GlobalData* g, uint8_t* part, uint32_t k, uint32_t keep) {
    constexpr uint64_t kFlip = kComplement ? ~(uint64_t)0 : 0;
    const uint8_t* base = g->ioBuffer;
    const uint32_t size = g->ioSize;
    uint32_t q = g->ioPos;  // the next code or literal byte
    if (RoomBelow(keep, k) < kBlockRoom) return k;
    const uint32_t lastK = keep - kBlockRoom;  // k may go on while at most this
    while (((q & ~63u) + 64 + 8 <= size) && k <= lastK) {
        const uint32_t block = q & ~63u;
        uint64_t codes = CodesAmong(MarkedBytes(base + block) & (~0ull << (q & 63)));
        while (codes != 0) {
            uint32_t p = block + (uint32_t)__builtin_ctzll(codes);
            uint32_t n = p - q;
            wide::Store(part + k, wide::Load(base + q) ^ kFlip);
            if (n > 8) {
                for (uint32_t i = 8; i < n; i += 8) wide::Store(part + k + i, wide::Load(base + q + i) ^ kFlip);
            }
            k += n;
            uint32_t count = base[p] & 0x3Fu;
            uint64_t run = wide::kEveryByte * (uint8_t)(base[p + 1] ^ (uint8_t)kFlip);
            wide::Store(part + k, run);
            if (count > 8) {
                for (uint32_t i = 8; i < 64; i += 8) wide::Store(part + k + i, run);
            }
            k += count;
            q = p + 2;
            codes &= codes - 1;
            if (k > lastK) break;
        }
        if (k > lastK) break;
        // Literals to the block's end (none when its last code's value byte
        // lies in the next block).
        if (q < block + 64) {
            uint32_t n = block + 64 - q;
            for (uint32_t i = 0; i < n; i += 8) wide::Store(part + k + i, wide::Load(base + q + i) ^ kFlip);
            k += n;
            q = block + 64;
        }
    }
    g->ioPos = (uint16_t)q;
    return k;
}

// The bulk of a part, a word at a time, while the part has a word of room
// past k and the buffer holds two words past ioPos, so that no bound needs
// checking per byte. Each step copies the literals up to the next code byte
// with one word store and then expands that run; bytes a store puts beyond
// what the step produces lie below keep and are overwritten by later steps.
// A run reaching past the part's end stops here with the rest in runLeft.
template <bool kComplement>
uint32_t DecodeWords(GlobalData* g, uint8_t* part, uint32_t k, uint32_t partBytes, uint32_t keep,
                     uint32_t* runLeft, uint8_t* runValue) {
    constexpr uint64_t kFlip = kComplement ? ~(uint64_t)0 : 0;
    constexpr uint32_t kWord = 8;
    const uint8_t* in = g->ioBuffer + g->ioPos;
    const uint8_t* end = g->ioBuffer + g->ioSize;
    while (RoomBelow(keep, k) >= kWord && end - in >= 2 * (ptrdiff_t)kWord) {
        uint64_t w = wide::Load(in);
        wide::Store(part + k, w ^ kFlip);
        uint64_t codes = wide::CodeBytes(w);
        if (codes == 0) {
            k += kWord;
            in += kWord;
            continue;
        }
        uint32_t literals = wide::FirstNonZero(codes);
        k += literals;
        in += literals;
        uint32_t count = in[0] & 0x3Fu;
        uint8_t v = (uint8_t)(in[1] ^ (uint8_t)kFlip);
        in += 2;
        if (count <= kWord && RoomBelow(keep, k) >= kWord) {
            wide::Store(part + k, wide::kEveryByte * v);
            k += count;
            continue;
        }
        if (RoomBelow(keep, k) >= 8 * kWord) {
            // Any run (at most 63) in eight word stores, without a call.
            uint64_t run = wide::kEveryByte * v;
            for (uint32_t i = 0; i < 8 * kWord; i += kWord) wide::Store(part + k + i, run);
            k += count;
            continue;
        }
        uint32_t n = count < partBytes - k ? count : partBytes - k;
        StoreRun(part, k, n, keep, v);
        k += n;
        if (n < count) {
            *runLeft = count - n;
            *runValue = v;
            break;
        }
    }
    g->ioPos = (uint16_t)(in - g->ioBuffer);
    return k;
}

template <bool kComplement>
uint32_t DecodeScanline(GlobalData* g, uint8_t* dest) {
    const uint32_t partBytes = g->partBytes;
    const uint32_t keep = g->partKeep;
    const uint32_t used = g->partUsed;
    uint32_t done = 0;       // scanline bytes produced in earlier parts
    uint32_t runLeft = 0;    // repetitions of runValue still to produce
    uint8_t runValue = 0;

    for (int32_t p = 0; p < g->partCount; p++) {
        uint8_t* part = dest + (size_t)p * g->partStride;
        uint32_t k = 0;
        while (k < partBytes) {
            if (runLeft != 0) {
                uint32_t n = runLeft < partBytes - k ? runLeft : partBytes - k;
                StoreRun(part, k, n, keep, runValue);
                k += n;
                runLeft -= n;
                continue;
            }
            if (RoomBelow(keep, k) >= kBlockRoom) {
                uint32_t was = k;
                uint16_t from = g->ioPos;
                k = DecodeBlocks<kComplement>(g, part, k, keep);
                if (k != was || g->ioPos != from) continue;
            }
            if (RoomBelow(keep, k) >= 8) {
                uint32_t was = k;
                k = DecodeWords<kComplement>(g, part, k, partBytes, keep, &runLeft, &runValue);
                if (k != was || runLeft != 0) continue;
            }
            // A span of literals already in the buffer goes in one piece.
            if (g->ioPos < g->ioSize) {
                const uint8_t* in = g->ioBuffer + g->ioPos;
                uint32_t limit = (uint32_t)(g->ioSize - g->ioPos);
                if (limit > partBytes - k) limit = partBytes - k;
                uint32_t n = 0;
                while (n < limit && in[n] < kRunMark) n++;
                if (n != 0) {
                    StoreLiterals<kComplement>(part, k, in, n, keep);
                    g->ioPos = (uint16_t)(g->ioPos + n);
                    k += n;
                    continue;
                }
            }
            uint8_t b;
            if (!TakeByte(g, &b)) return done + k;
            if ((b & kRunMark) != kRunMark) {
                StoreLiterals<kComplement>(part, k, &b, 1, keep);
                k++;
                continue;
            }
            uint8_t v;
            if (!TakeByte(g, &v)) return done + k;  // the code byte stays consumed
            runLeft = b & 0x3Fu;
            runValue = kComplement ? (uint8_t)~v : v;
        }
        // Bytes the scanline does not reach read as 0, not as an earlier row.
        if (keep < used) memset(part + keep, 0, used - keep);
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
        memset(g->ioBuffer, kFiller, g->ioSize);
        g->ioPos = 0;
    }
}

uint32_t decode(GlobalData* g, uint8_t* dest) {
    return ComplementsData(g) ? DecodeScanline<true>(g, dest) : DecodeScanline<false>(g, dest);
}

}  // extern "C"

// Run-length encoding of scanlines (byte scheme: run_length.h) into the I/O
// buffer for the write pass of a save, and the choice of the count of the
// bytes it will produce for the estimate pass. Runs never reach past the
// end of the line, so every scanline decodes alone.
#include "block_masks.h"
#include "codec_path.h"
#include "encode_count.h"
#include "pcx.h"
#include "plain_codec.h"
#include "run_length.h"
#include "token_block.h"
#include "wide_words.h"

#include <string.h>

namespace {

constexpr int32_t kMaxRun = (int32_t)rle::kMaxRun;

// Lines are looked at in blocks of 64 bytes, one bit per byte in a word.
constexpr int32_t kBlock = 64;

// The run rule, stretch by stretch: a stretch of r equal bytes of written
// value w goes out as runs of at most 63 (code byte 0xC0 + n, then the
// value); a last single byte stands for itself unless its value is 0xC0 or
// above, which becomes a run of one. Runs never reach past the end of the
// line. The count of the estimate pass (run_count.h) follows the same rule
// from block masks; the differential tests hold the two to the plain coding.
template <class Out>
bool WriteStretch(Out& out, int32_t r, uint8_t w) {
    const int32_t rest = r % kMaxRun;
    if (r >= kMaxRun && !out.Pairs(rle::RunCode(rle::kMaxRun), w, (uint32_t)(r / kMaxRun))) return false;
    if (rest >= 2) return out.Pair(rle::RunCode((uint32_t)rest), w);
    if (rest == 1) return rle::IsRunCode(w) ? out.Pair(rle::RunCode(1), w) : out.Put(w);
    return true;
}

// Appends to the I/O buffer and writes it out each time it fills; a failed
// write stops the line with the buffer left full. The buffer's fill is kept
// here during a line (stores into the buffer could otherwise be taken to
// change GlobalData) and handed back by Done.
struct BufferWriter {
    GlobalData* g;
    uint8_t* buf;
    uint32_t pos;
    uint32_t size;
    uint32_t written;  // bytes of this line written out, less the fill it found

    explicit BufferWriter(GlobalData* gd)
        : g(gd), buf(gd->ioBuffer), pos(gd->ioPos), size(gd->ioSize), written(0u - gd->ioPos) {}
    // Hands the fill back; returns the bytes emitted for the line.
    uint32_t Done() {
        g->ioPos = (uint16_t)pos;
        return written + pos;
    }
    uint32_t Room() const { return size - pos; }

    bool Flush() {
        uint32_t had = pos;
        g->ioPos = (uint16_t)pos;
        WriteDataBuffer(g);
        if (g->result != 0) return false;
        written += had;
        pos = g->ioPos;
        return true;
    }
    bool Put(uint8_t b) {
        buf[pos++] = b;
        return pos != size || Flush();
    }
    bool Pair(uint8_t code, uint8_t value) { return Put(code) && Put(value); }
    // n pairs alike, as many at a time as the buffer holds: the bytes and
    // the writes are those of n calls of Pair.
    bool Pairs(uint8_t code, uint8_t value, uint32_t n) {
        while (n != 0) {
            uint32_t m = Room() / 2 < n ? Room() / 2 : n;
            for (uint32_t i = 0; i < m; i++) {
                buf[pos + 2 * i] = code;
                buf[pos + 2 * i + 1] = value;
            }
            pos += 2 * m;
            n -= m;
            if (pos == size && !Flush()) return false;
            // A pair across the buffer's end.
            if (n != 0 && Room() == 1) {
                if (!Pair(code, value)) return false;
                n--;
            }
        }
        return true;
    }
    // n bytes that stand for themselves, written as src ^ flip.
    bool Literals(const uint8_t* src, uint32_t n, uint8_t flip) {
        const uint64_t flipWord = wide::kEveryByte * flip;
        while (n != 0) {
            uint32_t m = n < Room() ? n : Room();
            uint8_t* out = buf + pos;
            uint32_t i = 0;
            for (; m - i >= 8; i += 8) wide::Store(out + i, wide::Load(src + i) ^ flipWord);
            for (; i < m; i++) out[i] = (uint8_t)(src[i] ^ flip);
            pos += m;
            src += m;
            n -= m;
            if (pos == size && !Flush()) return false;
        }
        return true;
    }
};

// The checked ways of EmitLine, out of its loop so that the loop keeps its
// values in registers: the single bytes from pos up to p, then the stretch
// of r bytes at p. Returns false when a write failed.
template <class Out>
__attribute__((noinline)) bool CheckedStretch(Out& out, const uint8_t* src, int32_t pos, int32_t p, int32_t r,
                                              uint8_t flip) {
    if (p > pos && !out.Literals(src + pos, (uint32_t)(p - pos), flip)) return false;
    return WriteStretch(out, r, (uint8_t)(src[p] ^ flip));
}

template <class Out>
__attribute__((noinline)) bool CheckedLiterals(Out& out, const uint8_t* src, uint32_t n, uint8_t flip) {
    return out.Literals(src, n, flip);
}

// Stores, unchecked, the n single bytes from src + pos and then the run of
// r (2..63) at p, into o. Words are stored whole: up to 7 bytes past the
// singles may be written, which the pair and later bytes overwrite; the
// caller makes sure the words read lie in the line and the words stored in
// the buffer.
inline void QuickStore(uint8_t* o, const uint8_t* src, int32_t pos, uint32_t n, int32_t p, int32_t r, uint8_t flip) {
    const uint64_t flipWord = wide::kEveryByte * flip;
    // Mostly fewer than 8: one store, and no loop to mispredict.
    wide::Store(o, wide::Load(src + pos) ^ flipWord);
    for (uint32_t i = 8; i < n; i += 8) wide::Store(o + i, wide::Load(src + pos + i) ^ flipWord);
    o[n] = rle::RunCode((uint32_t)r);
    o[n + 1] = (uint8_t)(src[p] ^ flip);
}

// The run rule, emitting: the stretches that are runs or high singles are
// found a block at a time from the masks; the single bytes between them go
// out in one piece. Away from the end of the line and of the I/O buffer,
// and for stretches that end within their block, bytes are stored without
// the checks of BufferWriter: a word of single bytes may be stored beyond
// the ones that count, into room that the next bytes overwrite.
template <class Masks, class Out>
inline __attribute__((always_inline)) void EmitLine(const uint8_t* src, int32_t length, uint8_t flip, Out& out) {
    uint8_t* const buf = out.buf;
    const uint32_t size = out.size;
    // The fill is kept in a register and handed to `out` around its calls.
    uint32_t fill = out.pos;
    int32_t pos = 0;  // start of the single bytes not yet written
    for (int32_t b = 0; b < length; b += kBlock) {
        if (pos >= b + kBlock) continue;  // inside a long stretch
        if constexpr (Masks::kTokenBlocks) {
            if (length - b >= kBlock) {
                // Single bytes a checked block left go first: the block step
                // begins at a stretch's start.
                if (pos < b) {
                    out.pos = fill;
                    if (!CheckedLiterals(out, src + pos, (uint32_t)(b - pos), flip)) return;
                    fill = out.pos;
                    pos = b;
                }
                if (size - fill >= tokens::kBlockOutput) {
                    // The line's first block has no byte before it: one that
                    // differs from its first takes that place, in a copy
                    // unless the coding makes it up itself.
                    uint8_t pad[1 + kBlock];
                    const uint8_t* p = src + b;
                    if (b == 0 && !Masks::kMakesByteBeforeLine) {
                        pad[0] = (uint8_t)~src[0];
                        memcpy(pad + 1, src, kBlock);
                        p = pad + 1;
                    }
                    bool after = length - b > kBlock && src[b + kBlock] == src[b + kBlock - 1];
                    tokens::BlockTokens t = Masks::Tokens(buf + fill, p, b == 0, after, ~0ull << (pos - b), flip);
                    fill += t.written;
                    pos = b + kBlock;
                    if (t.tail < 0) continue;
                    // The stretch left open: measured on into the next blocks,
                    // or the whole block when it is too long for one run.
                    int32_t at = b + t.tail;
                    int32_t r = after ? Masks::StretchAt(src, at, length) : kBlock - t.tail;
                    if (r <= kMaxRun && size - fill >= 2) {
                        buf[fill] = rle::RunCode((uint32_t)r);
                        buf[fill + 1] = (uint8_t)(src[at] ^ flip);
                        fill += 2;
                        pos = at + r;
                        continue;
                    }
                    out.pos = fill;
                    if (!CheckedStretch(out, src, at, at, r, flip)) return;
                    fill = out.pos;
                    pos = at + r;
                    continue;
                }
            }
        }
        masks::LineBlock m = masks::BlockOfLine<Masks>(src, length, b, flip);
        const uint64_t same = m.same;
        uint64_t marked = ~same & m.inLine & (m.nextSame | m.high);
        if (pos > b) marked &= ~0ull << (pos - b);
        // A block whose bytes (and the single bytes carried into it) all fit
        // in the buffer at two bytes each, and whose words read lie in the
        // line, goes without checks, up to a stretch that reaches its top.
        if (length - b >= kBlock + 8 && size - fill >= 2 * (uint32_t)(b + kBlock - pos) + 16) {
            while (marked != 0) {
                int32_t at = __builtin_ctzll(marked);
                uint64_t differs = (~same >> at) >> 1;
                if (differs == 0) break;
                int32_t p = b + at;
                int32_t r = 1 + __builtin_ctzll(differs);
                uint32_t n = (uint32_t)(p - pos);
                QuickStore(buf + fill, src, pos, n, p, r, flip);
                fill += n + 2;
                pos = p + r;
                marked &= marked - 1;
            }
        }
        while (marked != 0) {
            int32_t at = __builtin_ctzll(marked);
            int32_t p = b + at;
            // The stretch's length when it ends within the block.
            uint64_t differs = at < kBlock - 1 ? ~same >> (at + 1) : 0;
            int32_t r = differs != 0 ? 1 + __builtin_ctzll(differs) : 0;
            uint32_t n = (uint32_t)(p - pos);
            // Quick: the words read stay in the line, the words stored (the
            // single bytes, a word beyond, the pair) in the buffer.
            if (r != 0 && length - p >= 8 && size - fill >= n + 10) {
                QuickStore(buf + fill, src, pos, n, p, r, flip);
                fill += n + 2;  // stays below the buffer's end
                pos = p + r;
                // The stretch's other bytes are "same", never marked: the
                // next mark is the next stretch to write.
                marked &= marked - 1;
                continue;
            }
            // A stretch that reaches past its block is measured on.
            if (r == 0) r = (m.nextSame >> at) & 1 ? Masks::StretchAt(src, p, length) : 1;
            out.pos = fill;
            if (!CheckedStretch(out, src, pos, p, r, flip)) return;
            fill = out.pos;
            pos = p + r;
            if (pos >= b + kBlock) break;
            marked &= ~0ull << (pos - b);
        }
    }
    // Single bytes at the end of the line.
    out.pos = fill;
    if (pos < length) CheckedLiterals(out, src + pos, (uint32_t)(length - pos), flip);
}

// The line a row becomes: the packed planes for 16-colour images, the host's
// row itself otherwise.
int32_t LineLength(const GlobalData* g) {
    if (g->pixelFormat == kFormat4Plane) return (int32_t)(4 * SavedPlaneBytes(g));
    return g->host->rowStride;
}

uint8_t FlipOf(const GlobalData* g) { return ComplementsData(g) ? 0xFF : 0x00; }

// The masks of each coding, and whether it has a block step of tokens.
struct ScalarCoding : masks::Scalar {
    static constexpr bool kTokenBlocks = false;
};

void EmitLineScalar(const uint8_t* src, int32_t length, uint8_t flip, BufferWriter& out) {
    EmitLine<ScalarCoding>(src, length, flip, out);
}

#if defined(__x86_64__)
struct AVX2Coding : masks::AVX2 {
    static constexpr bool kTokenBlocks = true;
    static constexpr bool kMakesByteBeforeLine = false;
    PCX_TARGET_AVX2 static tokens::BlockTokens Tokens(uint8_t* o, const uint8_t* p, bool, bool after, uint64_t live,
                                                      uint8_t flip) {
        return tokens::Block(o, p, after, live, flip);
    }
};

PCX_TARGET_AVX2 void EmitLineAVX2(const uint8_t* src, int32_t length, uint8_t flip, BufferWriter& out) {
    EmitLine<AVX2Coding>(src, length, flip, out);
}

struct AVX512Coding : masks::AVX512 {
    static constexpr bool kTokenBlocks = true;
    static constexpr bool kMakesByteBeforeLine = true;
    PCX_TARGET_AVX512 static tokens::BlockTokens Tokens(uint8_t* o, const uint8_t* p, bool lineStart, bool after,
                                                        uint64_t live, uint8_t flip) {
        return tokens::Block512(o, p, lineStart, after, live, flip);
    }
};

PCX_TARGET_AVX512 void EmitLineAVX512(const uint8_t* src, int32_t length, uint8_t flip, BufferWriter& out) {
    EmitLine<AVX512Coding>(src, length, flip, out);
}
#endif

}  // namespace

extern "C" {

uint32_t encode_estimate(GlobalData* g, const uint8_t* src) {
    int32_t length = LineLength(g);
    if (length <= 0) return 0;
    switch (CodecPathOf(g)) {
        case kCodecPlain: return plain::Count(src, length, FlipOf(g));
#if defined(__x86_64__)
        case kCodecAVX2: return counting::CountAVX2(src, length, FlipOf(g));
        case kCodecAVX512: return counting::CountAVX512(src, length, FlipOf(g));
#endif
        default: return counting::CountScalar(src, length, FlipOf(g));
    }
}

uint32_t encode(GlobalData* g, const uint8_t* src) {
    // Without an I/O buffer there is nowhere to put the bytes (a write
    // continue without a successful write start).
    if (g->ioBuffer == nullptr || g->ioSize == 0) {
        g->result = kErrBadParams;
        return 0;
    }
    int32_t length = LineLength(g);
    if (length <= 0) return 0;
    if (CodecPathOf(g) == kCodecPlain) return plain::Encode(g, src, length, FlipOf(g));
    BufferWriter writer{g};
    switch (CodecPathOf(g)) {
#if defined(__x86_64__)
        case kCodecAVX2: EmitLineAVX2(src, length, FlipOf(g), writer); break;
        case kCodecAVX512: EmitLineAVX512(src, length, FlipOf(g), writer); break;
#endif
        default: EmitLineScalar(src, length, FlipOf(g), writer); break;
    }
    return writer.Done();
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

// Runs the scanline codec once per coding (pcx/codec_path.h) on the same
// input and tells where a coding differs from the plain one: in any byte of
// the destination (the bytes it must not write included), in what a call
// returns, or in the state it leaves. Shared by the unit tests and the
// differential fuzz harness.
#pragma once

#include "codec_paths.h"
#include "pcx.h"
#include "pcx/run_length.h"
#include "toolbox_control.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace pcxtest {

using Bytes = std::vector<uint8_t>;

struct DecodeCase {
    int16_t colorMode = kModeGray;
    int16_t parts = 1;
    uint32_t partBytes = 1, partStride = 1, partUsed = 1;
    uint16_t ioSize = 1;
    int rows = 1;
    uint32_t dataLeft = 0;  // what the read promises; more than the stream makes the file end early
    Bytes stream;
};

struct EncodeCase {
    int16_t colorMode = kModeGray;
    int32_t length = 1;  // of each line
    uint16_t ioSize = 1;
    int rows = 1;
    Bytes lines;  // rows * length bytes
};

// An encoded stream of `tokens` codes and literals chosen by next() (a
// source of bytes), in spans of up to 256 tokens of two mixes. One has
// literals, runs of one of any value, short runs, runs of any count from 0
// to 63, and bare bytes of any value; the other is photo-like: literals
// and runs of one or two only, with which the vector decoder stores whole
// blocks at once, and now and then one other code. Long runs cross plane
// parts and scanline ends wherever they fall.
template <class Next>
Bytes MakeStream(size_t tokens, Next next) {
    Bytes s;
    size_t spanLeft = 0;
    bool photo = false;
    uint8_t literals = 0;  // of 256 photo-like tokens: many, or nearly all
    for (size_t i = 0; i < tokens; i++) {
        if (spanLeft == 0) {
            spanLeft = 1 + next();
            photo = next() % 2 == 0;
            literals = next() % 4 == 0 ? 254 : 140;
        }
        spanLeft--;
        uint8_t kind = next() % 8;
        if (photo) {
            uint8_t pick = next();
            if (pick < literals) {
                s.push_back((uint8_t)(next() % 0xC0));
            } else {
                // A run of one, of two, or now and then of 0 or 3 to 63.
                uint8_t count = pick < 215 ? 1 : pick < 253 ? 2 : (uint8_t)(next() % 0x40);
                s.push_back(rle::RunCode(count));
                s.push_back(next());
            }
        } else if (kind <= 2) {
            s.push_back((uint8_t)(next() % 0xC0));
        } else if (kind == 3) {
            s.push_back(0xC1);
            s.push_back(next());
        } else if (kind == 4) {
            s.push_back((uint8_t)(0xC2 + next() % 7));
            s.push_back(next());
        } else if (kind == 5) {
            s.push_back((uint8_t)(0xC0 | (next() & 0x3F)));
            s.push_back(next());
        } else {
            s.push_back(next());
        }
    }
    return s;
}

// Lines of stretches of equal bytes, chosen by next(): mostly short, some
// long, of values low and high.
template <class Next>
Bytes MakeLines(size_t bytes, Next next) {
    Bytes s;
    while (s.size() < bytes) {
        uint8_t kind = next() % 4;
        size_t n = kind == 0 ? 1 : kind == 1 ? 2 + next() % 6 : kind == 2 ? 1 + next() % 200 : 1 + next() % 3;
        uint8_t v = next();
        if (kind == 3) {
            for (size_t i = 0; i < n && s.size() < bytes; i++) s.push_back(next());
            continue;
        }
        for (size_t i = 0; i < n && s.size() < bytes; i++) s.push_back(v);
    }
    return s;
}

// A state record and host block for one coding.
struct Coding {
    HostParamBlock host{};
    GlobalData g{};
    explicit Coding(uint8_t path) {
        InitGlobals(&g);
        g.host = &host;
        g.codecPath = path;
    }
};

// Everything a coding's decode shows: each row's whole room and return
// value, then the state.
inline std::string DecodeOutcome(const DecodeCase& c, uint8_t path) {
    Coding coding(path);
    HostParamBlock& host = coding.host;
    GlobalData& g = coding.g;
    host.colorMode = c.colorMode;
    int16_t file = tb::OpenMemoryFile(c.stream.data(), c.stream.size());
    host.fileRef = file;
    Bytes io(c.ioSize, 0xEE);
    g.ioBuffer = c.ioSize != 0 ? io.data() : nullptr;
    g.ioSize = c.ioSize;
    g.ioPos = c.ioSize;
    g.dataLeft = c.dataLeft;
    SetScanlineLayout(&g, c.parts, c.partBytes, c.partStride, c.partUsed);
    std::ostringstream out;
    for (int r = 0; r < c.rows && g.result == 0; r++) {
        // Exactly the room of the parts, so that a store past it is caught.
        Bytes room((size_t)c.parts * c.partStride, 0x5A);
        uint32_t n = decode(&g, room.data());
        out << "row " << r << " returned " << n << ":";
        for (size_t i = 0; i < room.size(); i++) {
            // After a failed read the scanline's bytes from where it
            // stopped are the coding's own: whole-word stores may reach them.
            uint64_t p = i / c.partStride, at = i % c.partStride;
            bool open = g.result != 0 && at < g.partKeep && p * c.partBytes + at >= n;
            if (open) {
                out << " ?";
            } else {
                out << ' ' << (int)room[i];
            }
        }
        out << '\n';
    }
    out << "result " << g.result << " ioPos " << g.ioPos << " dataLeft " << g.dataLeft << " warned "
        << (int)g.shortFileWarned << " runLeft " << g.runLeft;
    if (g.runLeft != 0) out << " of " << (int)g.runValue;
    out << '\n';
    tb::CloseFile(file);
    return out.str();
}

// Everything a coding's encode shows: each line's count and bytes emitted,
// the file, and the state.
inline std::string EncodeOutcome(const EncodeCase& c, uint8_t path) {
    Coding coding(path);
    HostParamBlock& host = coding.host;
    GlobalData& g = coding.g;
    host.colorMode = c.colorMode;
    host.rowStride = c.length;
    g.pixelFormat = kFormat8Bit;
    std::ostringstream out;
    uint32_t total = 0;
    for (int r = 0; r < c.rows; r++) {
        uint32_t n = encode_estimate(&g, c.lines.data() + (size_t)r * c.length);
        out << "counted " << n << '\n';
        total += n;
    }
    int16_t file = tb::CreateMemoryFile();
    host.fileRef = file;
    Bytes io(c.ioSize, 0);
    g.ioBuffer = io.data();
    g.ioSize = c.ioSize;
    g.ioPos = 0;
    g.dataLeft = total;
    for (int r = 0; r < c.rows && g.result == 0; r++) {
        out << "emitted " << encode(&g, c.lines.data() + (size_t)r * c.length) << '\n';
    }
    if (g.result == 0 && g.ioPos != 0) WriteDataBuffer(&g);
    out << "result " << g.result << " ioPos " << g.ioPos << " dataLeft " << g.dataLeft << "\nfile";
    for (uint8_t b : tb::MemoryFileContents(file)) out << ' ' << (int)b;
    tb::CloseFile(file);
    return out.str();
}

// Rows of one byte per pixel packed into 16-colour plane scanlines and the
// plane scanlines unpacked again (1 to 4 planes), at a width: each plane
// buffer in full, around the bytes the routines own.
struct PlaneCase {
    int16_t columns = 1;
    int planes = 4;           // of the unpacked scanline
    uint32_t partStride = 0;  // of the unpacked planes, at least the bytes the pixels need; 0: the even width
    Bytes pixels;             // columns bytes
    Bytes planeData;          // planes * stride bytes
};

// The distance between the unpacked planes.
inline uint32_t PlaneStride(const PlaneCase& c) {
    return c.partStride != 0 ? c.partStride : (uint32_t)EvenWidth(c.columns);
}

inline std::string PlaneOutcome(const PlaneCase& c, uint8_t path) {
    Coding coding(path);
    GlobalData& g = coding.g;
    coding.host.imageColumns = c.columns;
    std::ostringstream out;
    const uint32_t stride = (uint32_t)EvenWidth(c.columns);
    Bytes plane(4 * (size_t)stride + 8, 0x5A);
    g.planeBuffer = plane.data();
    g.lineBytes = stride;
    encodebytes_1bit4plane(&g, c.pixels.data());
    out << "packed:";
    for (uint8_t b : plane) out << ' ' << (int)b;
    Bytes planes = c.planeData;
    g.planeBuffer = planes.data();
    g.partStride = PlaneStride(c);
    Bytes row((size_t)c.columns + 8, 0x5A);
    void (*unpack[])(GlobalData*, uint8_t*) = {decodebytes_1bit2plane, decodebytes_1bit3plane, decodebytes_1bit4plane};
    if (c.planes >= 2) unpack[c.planes - 2](&g, row.data());
    out << "\nunpacked:";
    for (uint8_t b : row) out << ' ' << (int)b;
    return out.str();
}

// The first coding this CPU runs that differs from the plain one, with both
// outcomes; "" when all agree.
template <class Case, class Outcome>
std::string FirstDisagreement(const Case& c, Outcome outcome) {
    std::string plain = outcome(c, kCodecPlain);
    for (const pcxtest::CodecPathName& p : pcxtest::kCodecPaths) {
        if (p.path == kCodecPlain || !CodecPathRuns(p.path)) continue;
        std::string other = outcome(c, p.path);
        if (other == plain) continue;
        size_t at = std::mismatch(other.begin(), other.end(), plain.begin(), plain.end()).first - other.begin();
        size_t from = at < 200 ? 0 : at - 200;
        return std::string(p.name) + " differs from plain at character " + std::to_string(at) + ":\n  " +
               other.substr(from, 300) + "\nplain:\n  " + plain.substr(from, 300);
    }
    return "";
}

inline std::string DecodeDisagreement(const DecodeCase& c) { return FirstDisagreement(c, DecodeOutcome); }
inline std::string EncodeDisagreement(const EncodeCase& c) { return FirstDisagreement(c, EncodeOutcome); }
inline std::string PlaneDisagreement(const PlaneCase& c) { return FirstDisagreement(c, PlaneOutcome); }

}  // namespace pcxtest

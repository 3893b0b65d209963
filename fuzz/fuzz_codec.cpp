// The run-length codec alone. Lines taken from the fuzz bytes are encoded
// through an I/O buffer of a fuzzed size into a memory file, and must come
// back exactly when decoded through another I/O buffer of a fuzzed size,
// in one to four plane parts laid out with some room to spare, each count
// of the estimate equal to the bytes emitted, the stream used up exactly.
// Then the raw fuzz bytes themselves are decoded as a stream: nothing may be
// written outside the scanline, and the count returned never exceeds it.
#include "fuzz_support.h"
#include "pcx.h"

#include <algorithm>

namespace {

struct Codec {
    HostParamBlock host{};
    GlobalData g{};
    std::vector<uint8_t> io;

    explicit Codec(int16_t colorMode) {
        InitGlobals(&g);
        g.host = &host;
        host.colorMode = colorMode;
        g.pixelFormat = kFormat8Bit;  // the encoder takes the host's row as the line
    }
    void UseIOBuffer(uint16_t size) {
        io.assign(size, 0xA5);
        g.ioBuffer = io.data();
        g.ioSize = size;
    }
};

void RoundTrip(pcxtest::ByteReader& in) {
    int16_t colorMode = (int16_t)(in.Byte() % 4);
    int32_t parts = 1 + in.Byte() % 4;
    int32_t partBytes = 1 + in.Word() % 2000;
    int32_t spare = in.Byte() % 4;
    int rows = 1 + in.Byte() % 6;
    uint16_t writeIO = (uint16_t)(1 + in.Word() % kMaxIOBuffer);
    uint16_t readIO = (uint16_t)(1 + in.Word() % kMaxIOBuffer);
    int32_t length = parts * partBytes;

    std::vector<uint8_t> lines((size_t)length * (size_t)rows, 0);
    size_t avail = in.restSize();
    for (size_t i = 0; i < lines.size() && avail > 0; i++) lines[i] = in.rest()[i % avail];

    // Encode.
    Codec enc(colorMode);
    enc.host.rowStride = length;
    uint32_t counted = 0;
    for (int r = 0; r < rows; r++) counted += encode_estimate(&enc.g, lines.data() + (size_t)r * length);
    int16_t out = tb::CreateMemoryFile();
    enc.host.fileRef = out;
    enc.UseIOBuffer(writeIO);
    enc.g.ioPos = 0;
    enc.g.dataLeft = counted;
    for (int r = 0; r < rows; r++) {
        const uint8_t* line = lines.data() + (size_t)r * length;
        uint32_t estimate = encode_estimate(&enc.g, line);
        uint32_t emitted = encode(&enc.g, line);
        FUZZ_CHECK(enc.g.result == 0);
        FUZZ_CHECK(estimate == emitted);
        // Two bytes at most for each source byte, one at least per 63.
        FUZZ_CHECK(emitted <= 2 * (uint32_t)length && emitted * 63 >= (uint32_t)length);
    }
    if (enc.g.ioPos != 0) WriteDataBuffer(&enc.g);
    FUZZ_CHECK(enc.g.result == 0);
    FUZZ_CHECK(enc.g.dataLeft == 0);
    std::vector<uint8_t> stream = tb::MemoryFileContents(out);
    FUZZ_CHECK(stream.size() == counted);
    FUZZ_CHECK(tb::CloseFile(out) == noErr);

    // Decode, each part into room of partBytes + spare bytes.
    Codec dec(colorMode);
    int16_t src = tb::OpenMemoryFile(stream.data(), stream.size());
    dec.host.fileRef = src;
    dec.UseIOBuffer(readIO);
    dec.g.ioPos = dec.g.ioSize;
    dec.g.dataLeft = (uint32_t)stream.size();
    uint32_t stride = (uint32_t)(partBytes + spare);
    SetScanlineLayout(&dec.g, (int16_t)parts, (uint32_t)partBytes, stride, stride);
    FUZZ_CHECK(dec.g.lineBytes == (uint32_t)length);
    std::vector<uint8_t> room((size_t)parts * stride);
    for (int r = 0; r < rows; r++) {
        std::fill(room.begin(), room.end(), 0x5A);
        FUZZ_CHECK(decode(&dec.g, room.data()) == (uint32_t)length);
        FUZZ_CHECK(dec.g.result == 0);
        const uint8_t* line = lines.data() + (size_t)r * length;
        for (int32_t p = 0; p < parts; p++) {
            const uint8_t* part = room.data() + (size_t)p * stride;
            FUZZ_CHECK(std::equal(part, part + partBytes, line + (size_t)p * partBytes));
            for (int32_t k = partBytes; k < (int32_t)stride; k++) FUZZ_CHECK(part[k] == 0);
        }
    }
    // Every byte of the stream was used, none beyond it.
    FUZZ_CHECK(dec.g.dataLeft == 0 && dec.g.ioPos == dec.g.ioSize);
    FUZZ_CHECK(dec.g.shortFileWarned == 0);
    FUZZ_CHECK(tb::CloseFile(src) == noErr);
}

void DecodeRaw(const uint8_t* data, size_t size) {
    if (size == 0) return;
    pcxtest::ByteReader in(data, size);
    int16_t colorMode = (int16_t)(in.Byte() % 4);
    uint32_t lineBytes = 1 + in.Word() % 5000;
    uint16_t ioSize = (uint16_t)(1 + in.Byte());
    int rows = 1 + in.Byte() % 8;

    Codec dec(colorMode);
    int16_t src = tb::OpenMemoryFile(data, size);
    dec.host.fileRef = src;
    dec.UseIOBuffer(ioSize);
    dec.g.ioPos = dec.g.ioSize;
    dec.g.dataLeft = (uint32_t)size;
    SetScanlineLayout(&dec.g, 1, lineBytes, lineBytes, lineBytes);
    for (int r = 0; r < rows; r++) {
        // Exactly the scanline's room, so that a byte beyond it is caught.
        std::vector<uint8_t> row(lineBytes);
        FUZZ_CHECK(decode(&dec.g, row.data()) == lineBytes);
        FUZZ_CHECK(dec.g.result == 0);
        FUZZ_CHECK(dec.g.ioPos <= dec.g.ioSize);
    }
    FUZZ_CHECK(tb::CloseFile(src) == noErr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pcxtest::SetUpProcess();
    pcxtest::ByteReader in(data, size);
    RoundTrip(in);
    DecodeRaw(data, size);
    return 0;
}

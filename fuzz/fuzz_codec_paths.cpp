// Each fast coding of the scanline codec against the plain one
// (codec_differential.h), on a stream, on lines or on plane scanlines shaped
// by the fuzz bytes: any difference in rows, bytes written outside them,
// return values, file bytes, counts or state is a finding.
#include "codec_differential.h"
#include "fuzz_support.h"

#include <algorithm>

namespace {

void Decode(pcxtest::ByteReader& in) {
    pcxtest::DecodeCase c;
    c.colorMode = (int16_t)(in.Byte() % 4);
    c.parts = (int16_t)(1 + in.Byte() % 4);
    c.partBytes = 1 + in.Word() % 6000;
    int spare = (int)(in.Byte() % 9) - 4;
    c.partStride = (uint32_t)std::max<int64_t>(1, (int64_t)c.partBytes + spare);
    c.partUsed = in.Word() % (c.partStride + 1);
    c.rows = 1 + in.Byte() % 4;
    c.ioSize = (uint16_t)(1 + in.Word() % kMaxIOBuffer);
    bool structured = in.Flag();
    uint16_t tokens = in.Word();
    if (structured) {
        // Tokens built from the rest of the bytes, over and over.
        const uint8_t* rest = in.rest();
        size_t restSize = in.restSize(), at = 0;
        c.stream = pcxtest::MakeStream(tokens, [&] { return restSize ? rest[at++ % restSize] : (uint8_t)0; });
    } else {
        c.stream.assign(in.rest(), in.rest() + in.restSize());
    }
    c.dataLeft = (uint32_t)c.stream.size() + (tokens % 7 == 0 ? tokens % 50 : 0);
    FUZZ_CHECK(pcxtest::DecodeDisagreement(c).empty());
}

void Encode(pcxtest::ByteReader& in) {
    pcxtest::EncodeCase c;
    c.colorMode = (int16_t)(in.Byte() % 4);
    c.length = 1 + in.Word() % 5000;
    c.rows = 1 + in.Byte() % 3;
    c.ioSize = (uint16_t)(1 + in.Word() % kMaxIOBuffer);
    const uint8_t* rest = in.rest();
    size_t restSize = in.restSize(), at = 0;
    c.lines = pcxtest::MakeLines((size_t)c.rows * c.length,
                                   [&] { return restSize ? rest[at++ % restSize] : (uint8_t)0; });
    FUZZ_CHECK(pcxtest::EncodeDisagreement(c).empty());
}

void Planes(pcxtest::ByteReader& in) {
    pcxtest::PlaneCase c;
    c.columns = (int16_t)(1 + in.Word() % 6000);
    c.planes = 2 + in.Byte() % 3;
    const uint8_t* rest = in.rest();
    size_t restSize = in.restSize(), at = 0;
    // The bytes over and over, each round a little different.
    auto next = [&] {
        if (restSize == 0) return (uint8_t)0;
        uint8_t b = (uint8_t)(rest[at % restSize] + at / restSize);
        at++;
        return b;
    };
    for (int x = 0; x < c.columns; x++) c.pixels.push_back(next());
    c.planeData.resize((size_t)c.planes * (size_t)EvenWidth(c.columns));
    for (uint8_t& b : c.planeData) b = next();
    FUZZ_CHECK(pcxtest::PlaneDisagreement(c).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pcxtest::SetUpProcess();
    pcxtest::ByteReader in(data, size);
    switch (in.Byte() % 3) {
        case 0: Encode(in); break;
        case 1: Decode(in); break;
        default: Planes(in); break;
    }
    return 0;
}

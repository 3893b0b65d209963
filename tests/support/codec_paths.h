// The codings of the scanline codec by name, and the one the environment
// variable PCX_TEST_CODEC_PATH asks the tests to force (ctest runs the codec
// tests once for each). The module itself never reads the environment.
#pragma once

#include "pcx/codec_path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pcxtest {

struct CodecPathName {
    uint8_t path;
    const char* name;
};

inline constexpr CodecPathName kCodecPaths[] = {
    {kCodecPlain, "plain"},
    {kCodecScalar, "scalar"},
    {kCodecAVX2, "avx2"},
    {kCodecAVX512, "avx512"},
};

// The coding asked for, kCodecBest when none is, kCodecPathEnd for a name
// that is none of them.
inline uint8_t ForcedCodecPath() {
    const char* name = std::getenv("PCX_TEST_CODEC_PATH");
    if (name == nullptr || *name == 0) return kCodecBest;
    for (const CodecPathName& p : kCodecPaths) {
        if (std::strcmp(p.name, name) == 0) return p.path;
    }
    return kCodecPathEnd;
}

}  // namespace pcxtest

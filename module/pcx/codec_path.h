// Which coding of the scanline codec runs. Every coding gives the same rows
// and the same file bytes: the plain one is the byte scheme written as it
// reads, the others are faster on the CPUs that have their instructions.
// The choice is made per call from the CPU check the compiler provides (set
// up once before the module runs), so the module keeps no state of its own
// for it; GlobalData.codecPath may ask for one coding, which tests use to run
// every coding on this machine.
#pragma once

#include "pcx.h"

#if defined(__x86_64__)
#include <immintrin.h>
// The instructions of the AVX2 coding, for the routines that make it up.
#define PCX_TARGET_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt")))
// The instructions of the AVX-512 coding: 64-byte vectors with mask
// registers, VBMI2's byte compress, and GFNI's bit matrix products.
#define PCX_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni,avx2,popcnt,bmi,bmi2,lzcnt")))
#endif

enum : uint8_t {
    kCodecBest = 0,    // the fastest this CPU runs
    kCodecPlain = 1,   // one byte at a time, the reference for the others
    kCodecScalar = 2,  // eight bytes at a time in general-purpose registers
    kCodecAVX2 = 3,    // 32-byte vectors, with BMI2's bit gathering
    kCodecAVX512 = 4,  // 64-byte vectors and masks, with VBMI2's byte compress and GFNI
    kCodecPathEnd
};

// Whether this CPU runs the coding.
inline bool CodecPathRuns(uint8_t path) {
    switch (path) {
        case kCodecPlain:
        case kCodecScalar: return true;
#if defined(__x86_64__)
        case kCodecAVX2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
        case kCodecAVX512:
            return CodecPathRuns(kCodecAVX2) && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("gfni");
#endif
        default: return false;
    }
}

// The coding a call of the codec uses: the one asked for when the CPU runs
// it, otherwise the best (the plain one in a build that asks for it).
inline uint8_t CodecPathOf(const GlobalData* g) {
    if (g->codecPath != kCodecBest && CodecPathRuns(g->codecPath)) return g->codecPath;
#ifdef PCX_PLAIN_CODEC
    return kCodecPlain;
#else
    if (CodecPathRuns(kCodecAVX512)) return kCodecAVX512;
    return CodecPathRuns(kCodecAVX2) ? kCodecAVX2 : kCodecScalar;
#endif
}

// The forms of the image conversions' inner loops: the best this CPU runs
// is taken at run time, or one is asked for, as tests do to check each
// against the plain loop. Every form gives the same bytes.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PCX_IMAGEIO_AVX2 1
#endif

namespace imageio {

enum class VectorPath {
    Best,    // the fastest this CPU runs
    Plain,   // general-purpose registers
    AVX2,    // 32-byte vectors
    AVX512,  // 64-byte vectors with VBMI's byte permutes
};

// Whether this CPU runs the path (Best and Plain always).
inline bool VectorPathRuns(VectorPath path) {
    switch (path) {
        case VectorPath::Best:
        case VectorPath::Plain: return true;
        case VectorPath::AVX2:
#ifdef PCX_IMAGEIO_AVX2
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
        case VectorPath::AVX512:
#ifdef PCX_IMAGEIO_AVX2
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi");
#else
            return false;
#endif
    }
    return false;
}

// The path taken when path is asked for: that one if this CPU runs it,
// else (and for Best) the fastest it runs.
inline VectorPath ChosenPath(VectorPath path) {
    if (path != VectorPath::Best && VectorPathRuns(path)) return path;
    if (VectorPathRuns(VectorPath::AVX512)) return VectorPath::AVX512;
    return VectorPathRuns(VectorPath::AVX2) ? VectorPath::AVX2 : VectorPath::Plain;
}

}  // namespace imageio

// The forms of the image conversions' inner loops by name, for the tests
// that check each one this CPU runs against the plain loop.
#pragma once

#include "vector_path.h"

namespace pcxtest {

struct VectorPathName {
    imageio::VectorPath path;
    const char* name;
};

inline constexpr VectorPathName kVectorPaths[] = {
    {imageio::VectorPath::Best, "best"},
    {imageio::VectorPath::Plain, "plain"},
    {imageio::VectorPath::AVX2, "avx2"},
    {imageio::VectorPath::AVX512, "avx512"},
};

}  // namespace pcxtest

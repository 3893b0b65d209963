// Bytes through a table of 256: out[i] = table[in[i]], the step that turns an
// indexed row into its lumas. The vector forms run on CPUs that have AVX2
// or AVX-512 and give the same bytes as the plain one; the best the CPU
// runs is picked at each call.
#pragma once

#include "vector_path.h"

#include <cstddef>
#include <cstdint>

namespace imageio {

// out[i] = table[in[i]] for i < n, by path: eight bytes a step in
// general-purpose registers, 32 in byte shuffles, or 64 in byte permutes. out may be in itself;
// otherwise the two must not overlap.
void LookUpBytes(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n, VectorPath path = VectorPath::Best);

}  // namespace imageio

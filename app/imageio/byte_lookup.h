// Bytes through a table of 256: out[i] = table[in[i]], the step that turns an
// indexed row into its lumas. The vector form runs on CPUs that have AVX2
// and gives the same bytes as the plain one; the best the CPU runs is picked
// at each call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imageio {

enum class LookupPath {
    Best,   // the fastest this CPU runs
    Plain,  // eight bytes a step in general-purpose registers
    AVX2,   // 32 bytes a step in byte shuffles
};

// Whether this CPU runs the path (Best and Plain always).
bool LookupPathRuns(LookupPath path);

// out[i] = table[in[i]] for i < n, by path (Best when this CPU does not run
// it). out may be in itself; otherwise the two must not overlap.
void LookUpBytes(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n, LookupPath path = LookupPath::Best);

}  // namespace imageio

// Palette images between the module's index order and the file's.
//
// The module complements the pixels of indexed images on their way between
// file and host and keeps the palettes reversed to match: file index f of a
// kind whose pixels take N values (N a power of two) reaches the host as
// N - 1 - f, and its colour sits in slot N - 1 - f. That is a convention of
// the module and its host alone. Images outside the host (PNG, PNM) carry
// the file's own indices, which game assets rely on (a transparent index, a
// palette shared between files), so the host undoes the reversal both ways.
#pragma once

#include "host_api.h"
#include "image.h"
#include "status.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hostkit {

// ---------------------------------------------------------------- reading

// The file's palette, by file index, from the module's colour tables, for a
// kind whose pixels take valueCount values; entries from valueCount up are
// black.
std::array<Color, 256> FileOrderPalette(const HostParamBlock& block, int valueCount);

// Turns count module pixels into file indices, in place: each is xored
// with FileIndexFlip(valueCount).
void ToFileIndices(uint8_t* pixels, size_t count, int valueCount);
uint8_t FileIndexFlip(int valueCount);

// ---------------------------------------------------------------- saving

// How an indexed image is saved: the kind of file, the module's colour
// tables, and the value each image index is handed to the module as.
//
// The kind follows the colours the pixels use, not the size of the
// palette: an image that uses at most 16 indices becomes a 16-colour file,
// keeping every index below 16 and moving the others into the free ones;
// any other keeps its indices in a 256-colour file.
struct IndexedSavePlan {
    int valueCount = 256;                // 16 or 256
    std::array<Color, 256> slots{};      // the module's colour tables
    std::array<uint8_t, 256> toModule{}; // image index -> module pixel
    // Set when toModule is index ^ (valueCount - 1) for every index the
    // image uses, which a row can take without a table.
    bool complementOnly = true;
};

// Works out the plan for source (indexed), reading its rows once when the
// palette is larger than 16 colours to learn which indices are in use
// (unless its information says that every one is). The
// source is left at an unknown row: the caller rewinds it.
Status PlanIndexedSave(ImageSource& source, IndexedSavePlan* plan);

// Turns width image indices at from into module pixels at to, which may be
// from itself.
void ToModulePixels(const IndexedSavePlan& plan, const uint8_t* from, uint8_t* to, size_t width);

}  // namespace hostkit

#include "palette_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hostkit {
namespace {

Color SlotColor(const HostParamBlock& b, int slot) { return Color{b.redTable[slot], b.greenTable[slot], b.blueTable[slot]}; }

// Rows are read a chunk of about this many bytes at a time.
constexpr size_t kScanBytes = size_t{256} << 10;

int CountUsed(const std::array<bool, 256>& used) { return (int)std::count(used.begin(), used.end(), true); }

// Marks the indices in pixels. A stretch of 32 equal pixels, common in
// flat artwork, is marked once. The marks go to a table of this routine's
// own, which the pixels cannot overlap, so no pixel is loaded twice.
void MarkUsed(const uint8_t* pixels, size_t count, std::array<bool, 256>* used) {
    std::array<bool, 256> marks{};
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        uint64_t words[4];
        std::memcpy(words, pixels + i, sizeof words);
        const uint64_t same = 0x0101010101010101u * pixels[i];
        if (((words[0] ^ same) | (words[1] ^ same) | (words[2] ^ same) | (words[3] ^ same)) == 0) {
            marks[pixels[i]] = true;
            continue;
        }
        for (size_t k = i; k < i + 32; k++) marks[pixels[k]] = true;
    }
    for (; i < count; i++) marks[pixels[i]] = true;
    for (size_t v = 0; v < 256; v++) (*used)[v] = (*used)[v] || marks[v];
}

// Which indices the pixels of source use. Photographs use all 256 within
// their first rows: the rest need not be read.
Status UsedIndices(ImageSource& source, std::array<bool, 256>* used) {
    const ImageInfo& info = source.Info();
    size_t width = (size_t)std::max(info.width, 0);
    if (width == 0 || info.height <= 0) return Status::Ok();
    int rows = (int)std::clamp<size_t>(kScanBytes / width, 1, (size_t)info.height);
    std::vector<uint8_t> chunk(width * (size_t)rows);
    if (Status s = source.Rewind(); !s.ok()) return s;
    for (int y = 0; y < info.height; y += rows) {
        int n = std::min(rows, info.height - y);
        if (Status s = source.ReadRows(chunk.data(), width, n); !s.ok()) return s;
        MarkUsed(chunk.data(), width * (size_t)n, used);
        if (CountUsed(*used) == 256) break;
    }
    return Status::Ok();
}

// The module takes a colour table to hold 4, 8 or 16 colours, and then
// writes a 16-colour file, when every slot from the 16th (or 8th, or 4th)
// up to 254 equals slot 255. With the palette reversed into the slots,
// slot 255 - j holds entry j: the first entry after entry 0 that differs
// from it decides. Returns that entry, or 252 when entries 1 to 251 all
// equal entry 0.
int FirstEntryUnlikeTheFirst(const std::array<Color, 256>& entries) {
    for (int j = 1; j <= 251; j++) {
        if (entries[(size_t)j] != entries[0]) return j;
    }
    return 252;
}

bool TakenForSixteen(int firstUnlike) { return firstUnlike == 240 || firstUnlike == 248 || firstUnlike == 252; }

void PlanSixteen(const std::array<Color, 256>& entries, const std::array<bool, 256>& used,
                 const std::array<uint8_t, 256>& alias, int paletteSize, IndexedSavePlan* plan) {
    plan->valueCount = 16;
    // Indices below 16 stay; the others take the free places, lowest first.
    std::array<int, 256> place{};
    std::array<Color, 16> colors{};
    std::array<bool, 16> taken{};
    for (int i = 0; i < 16; i++) {
        colors[(size_t)i] = entries[(size_t)i];
        taken[(size_t)i] = used[(size_t)i];
        place[(size_t)i] = i;
    }
    int next = 0;
    for (int i = 16; i < 256; i++) {
        if (!used[(size_t)i]) continue;
        while (taken[(size_t)next]) next++;
        taken[(size_t)next] = true;
        colors[(size_t)next] = entries[(size_t)i];
        place[(size_t)i] = next;
    }
    // Slots 0 to 15 hold the file's colours reversed; every slot above holds
    // one filler colour unlike slot 15, so that the module counts 16.
    const Color& first = colors[0];
    Color filler{(uint8_t)~first.r, first.g, first.b};
    for (int s = 0; s < 256; s++) plan->slots[(size_t)s] = s < 16 ? colors[(size_t)(15 - s)] : filler;

    // Pixels the palette does not cover show its last colour, as a reader
    // of the image would clamp them.
    int last = std::clamp(paletteSize, 1, 256) - 1;
    for (int i = 0; i < 256; i++) {
        int index = alias[(size_t)i];
        if (!used[(size_t)index]) index = used[(size_t)last] ? last : 0;
        plan->toModule[(size_t)i] = (uint8_t)(15 - place[(size_t)index]);
        if (used[(size_t)i] && plan->toModule[(size_t)i] != (i ^ 15)) plan->complementOnly = false;
    }
}

void PlanFull(const std::array<Color, 256>& entries, const std::array<bool, 256>& used,
              const std::array<uint8_t, 256>& alias, IndexedSavePlan* plan) {
    plan->valueCount = 256;
    for (int s = 0; s < 256; s++) plan->slots[(size_t)s] = entries[(size_t)(255 - s)];
    for (int i = 0; i < 256; i++) {
        plan->toModule[(size_t)i] = (uint8_t)(255 - alias[(size_t)i]);
        if (used[(size_t)i] && alias[(size_t)i] != i) plan->complementOnly = false;
    }
}

}  // namespace

std::array<Color, 256> FileOrderPalette(const HostParamBlock& block, int valueCount) {
    std::array<Color, 256> palette{};
    int n = std::clamp(valueCount, 1, 256);
    for (int i = 0; i < n; i++) palette[(size_t)i] = SlotColor(block, n - 1 - i);
    return palette;
}

// The module's pixels are below valueCount, a power of two: N - 1 - v is v
// with the low bits flipped.
uint8_t FileIndexFlip(int valueCount) { return (uint8_t)(std::clamp(valueCount, 1, 256) - 1); }

void ToFileIndices(uint8_t* pixels, size_t count, int valueCount) {
    const uint8_t mask = FileIndexFlip(valueCount);
    for (size_t i = 0; i < count; i++) pixels[i] ^= mask;
}

Status PlanIndexedSave(ImageSource& source, IndexedSavePlan* plan) {
    *plan = IndexedSavePlan{};
    const ImageInfo& info = source.Info();
    const int size = std::clamp(info.paletteSize, 1, 256);
    std::array<Color, 256> entries{};
    std::copy_n(info.palette.begin(), size, entries.begin());

    std::array<bool, 256> used{};
    if (size <= 16 || info.everyIndexUsed) {
        std::fill_n(used.begin(), size, true);
    } else if (Status s = UsedIndices(source, &used); !s.ok()) {
        return s;
    }
    std::array<uint8_t, 256> alias{};
    for (int i = 0; i < 256; i++) alias[(size_t)i] = (uint8_t)i;

    if (CountUsed(used) > 16) {
        int firstUnlike = FirstEntryUnlikeTheFirst(entries);
        if (TakenForSixteen(firstUnlike)) {
            // Entries 1 up to firstUnlike - 1 all show entry 0's colour. One
            // of them that no pixel uses is changed, so that the module keeps
            // 256 colours; when every one is in use, their pixels become
            // index 0, which shows the same colour, and free the rest.
            int spare = 0;
            for (int j = 1; j < firstUnlike && spare == 0; j++) {
                if (!used[(size_t)j] && j != 240 && j != 248) spare = j;
            }
            if (spare == 0) {
                for (int j = 1; j < firstUnlike; j++) {
                    used[(size_t)j] = false;
                    alias[(size_t)j] = 0;
                }
                used[0] = true;
                spare = 1;
            }
            if (CountUsed(used) > 16) {
                Color& c = entries[(size_t)spare];
                c.r ^= 1;
            }
        }
    }
    if (CountUsed(used) <= 16) {
        PlanSixteen(entries, used, alias, size, plan);
    } else {
        PlanFull(entries, used, alias, plan);
    }
    return Status::Ok();
}

void ToModulePixels(const IndexedSavePlan& plan, const uint8_t* from, uint8_t* to, size_t width) {
    if (plan.complementOnly) {
        // Found with a maximum, which vectorises: a row of indices the
        // image uses needs no table.
        // Every byte is below 256: no search for the 256-colour kind.
        uint8_t highest = 0;
        if (plan.valueCount < 256)
            for (size_t x = 0; x < width; x++) highest = from[x] > highest ? from[x] : highest;
        if (highest < plan.valueCount) {
            const uint8_t mask = (uint8_t)(plan.valueCount - 1);
            for (size_t x = 0; x < width; x++) to[x] = from[x] ^ mask;
            return;
        }
    }
    for (size_t x = 0; x < width; x++) to[x] = plan.toModule[from[x]];
}

}  // namespace hostkit

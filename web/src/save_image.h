// Saving pixels from the page as a PCX file in memory. The rows are asked
// for a chunk at a time (twice: the module's estimate and its write), so the
// program holds only the finished file and a chunk.
#pragma once

#include "image.h"
#include "status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web {

// Supplies rows on request: count rows from row top, tightly packed, as RGBA
// (4 bytes a pixel) or as palette indices (1 byte a pixel).
class RowSupplier {
public:
    virtual ~RowSupplier() = default;
    virtual void Rows(int top, int count, uint8_t* out) = 0;
};

struct SaveRequest {
    int32_t width = 0;
    int32_t height = 0;
    bool indices = false;                    // rows are palette indices, else RGBA
    std::vector<hostkit::Color> palette;     // for indices
    std::optional<hostkit::ImageMode> mode;  // empty: chosen from the pixels
    double dpi = 0;                          // 0: the default
};

struct SaveOutcome {
    hostkit::Status status;
    hostkit::ImageMode mode = hostkit::ImageMode::RGB;  // the kind saved
    std::vector<std::string> warnings;
    std::vector<uint8_t> file;
};

SaveOutcome SavePcx(const SaveRequest& request, RowSupplier& supplier);

}  // namespace web

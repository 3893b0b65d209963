// Opening a PCX file held in memory for the page. The rows come out chunk
// by chunk as RGBA (and as indices for indexed images), each chunk handed
// on before the next is decoded, so the program never holds the image.
#pragma once

#include "image.h"
#include "info_report.h"  // the command's
#include "pcx_inspect.h"
#include "status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace web {

// Receives the image: its description once, then its rows in order.
class RowReceiver {
public:
    virtual ~RowReceiver() = default;
    virtual void Begin(const hostkit::ImageInfo& info) = 0;
    // count rows from row top: rgba holds 4 * width bytes per row, indices
    // (indexed images only, else null) width bytes per row.
    virtual void Rows(int top, int count, const uint8_t* rgba, const uint8_t* indices) = 0;
};

struct OpenOutcome {
    bool inspected = false;    // false: too short or unreadable
    std::string inspectError;  // why, when not inspected
    cli::PcxInspection inspection;
    cli::ReadReport read;  // the read through the module (of the page shown)
    // A DCX file: every page inspected and read, the one shown into the
    // receiver.
    bool dcx = false;
    std::vector<cli::PageReport> pages;
};

// Opens page (from 1) of the file: a PCX file has one, a DCX file one or more.
OpenOutcome OpenPcx(const uint8_t* bytes, size_t size, int page, RowReceiver& receiver);

}  // namespace web

// The selector sequences the host drives: opening a PCX file into an image
// sink, saving an image source as a PCX file, and the about box.
#pragma once

#include "image.h"
#include "session.h"
#include "status.h"

#include <cstdint>
#include <functional>
#include <string>

namespace hostkit {

// Alerts the module showed during an operation, for the caller to report.
struct OperationNotes {
    bool shortFile = false;  // the data ended early; the rest was filled in
};

// Opens the PCX file behind fileRef (a File Manager reference number) with
// selectors 1 to 4, handing each chunk of rows to sink as it arrives.
// Leaves the document's revert handle in the session.
Status ReadPcx(Session& session, int16_t fileRef, ImageSink& sink, OperationNotes* notes = nullptr);

// Saves source as a PCX file into the open, empty file behind fileRef with
// selectors 5 to 16 (options, estimate, write). The source is read twice:
// once for the estimate and once for the write. On success the file's size
// equals the size the estimate reported, which is checked. sizeKnown, when
// given, is told that size between the passes, before the first byte is
// written (a host can reserve the file's space).
Status SavePcx(Session& session, ImageSource& source, int16_t fileRef, int64_t* fileSize = nullptr,
               const std::function<void(int64_t bytes)>& sizeKnown = nullptr);

// Shows the about box (selector 0).
Status ShowAbout(Session& session);

}  // namespace hostkit

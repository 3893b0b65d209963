// Saving an image as a PCX file to a path, into memory or through a
// writer procedure: what a host that is handed a file name, a buffer or a
// callback (an image viewer's saver) uses. Each runs the whole save
// sequence of SavePcx with the given session.
#pragma once

#include "image.h"
#include "session.h"
#include "status.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hostkit {

// Creates or replaces the file at path and writes it there in place (a host
// that wants the old file kept until the save is complete writes to a
// temporary path and renames it).
Status SavePcxToPath(Session& session, ImageSource& source, const std::string& path);

// The whole file into *bytes (replacing what they held).
Status SavePcxToBytes(Session& session, ImageSource& source, std::vector<uint8_t>* bytes);

// Hands the file's bytes to write, in order, in pieces of at most 64 KiB,
// once the save has succeeded (the file is built in memory first: the
// module positions within the file it writes). write returns false to stop;
// the save then fails.
using ByteWriter = std::function<bool(const uint8_t* data, size_t size)>;
Status SavePcxToWriter(Session& session, ImageSource& source, const ByteWriter& write);

}  // namespace hostkit

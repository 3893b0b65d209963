// What the page shows about a file, as JSON with the fields and words of
// `pcx info --json`.
#pragma once

#include "open_image.h"

#include <string>

namespace web {

std::string InfoJson(const std::string& file, int64_t fileLength, const OpenOutcome& outcome);

}  // namespace web

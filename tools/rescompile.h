// The resource compiler: turns the readable resource source into the
// compiled resource file that the Toolbox stand-in reads.
//
// Source, one statement per line, '#' to the end of a line is a comment:
//
//   dialog ID {                  a DLOG template
//       rect TOP LEFT BOTTOM RIGHT
//       items LIST-ID            its DITL (required)
//       title "TEXT"             optional, at most 255 bytes
//       proc N   visible N   goaway N      optional, 0 when absent
//   }
//   alert ID {                   an ALRT template
//       rect TOP LEFT BOTTOM RIGHT
//       items LIST-ID
//       stages N                 optional
//   }
//   items ID {                   a DITL item list, items numbered from 1
//       [disabled] button "TITLE" rect TOP LEFT BOTTOM RIGHT
//       [disabled] text "TEXT"    rect TOP LEFT BOTTOM RIGHT
//       [disabled] user           rect TOP LEFT BOTTOM RIGHT
//   }
//
// Numbers are signed 16-bit, decimal or 0x hex. Strings take \n, \t, \" and
// \\, and adjacent strings are joined, so long texts can span lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rescompile {

struct Resource {
    uint32_t type = 0;
    int16_t id = 0;
    std::vector<uint8_t> data;
};

// Compiles source; on failure returns false with "line N: what is wrong".
bool Compile(std::string_view source, std::vector<Resource>* resources, std::string* error);

// The bytes of a compiled resource file holding the resources.
std::vector<uint8_t> BuildFile(const std::vector<Resource>& resources);

}  // namespace rescompile

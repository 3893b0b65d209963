// DCX files (containers of PCX pages) in the command: telling them, and
// naming the outputs of their pages.
#pragma once

#include <string>

namespace cli {

// Whether the file at path starts with the DCX magic number.
bool IsDcxFile(const std::string& path);
// The same for a file already known to be a regular file (a FIFO or a
// device must not be opened to look).
bool RegularFileIsDcx(const std::string& path);

// Whether an output's name asks for a DCX file: it ends in .dcx (any case).
bool NamesDcx(const std::string& path);

// The output of page n when the pages of a file go to output: "OUT.png"
// gives "OUT-n.png", the number put before the name's ending.
std::string PageOutputName(const std::string& output, int page);

// "page 3" in messages: "a.dcx, page 3".
std::string PageName(const std::string& name, int page);

// Why page n of a file of count pages cannot be had, in words.
std::string PageOutOfRange(int page, int count);

}  // namespace cli

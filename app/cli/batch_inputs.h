// The files a batch converts, from the INPUTs named on the command line.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace cli {

struct BatchFile {
    std::string input;     // the file, as named or as found in a folder
    std::string relative;  // where its output goes below the output folder, without an ending
    std::string problem;   // set when it cannot be converted at all
    bool regular = false;  // a regular file when collected: only those are looked into
};

// Each INPUT once: a file named a second time (by the same or another
// path) is left out with a note in *notes. With recursive, a folder stands
// for the files of its tree whose endings name a format pcx reads (in name
// order), each keeping its place below the folder; without, a folder is a
// problem of its own.
std::vector<BatchFile> CollectBatchFiles(const std::vector<std::string>& inputs, bool recursive,
                                         std::vector<std::string>* notes);

// The names in a folder now (hidden ones too); false when it cannot be
// read. A batch lists each output folder once, before its workers start,
// instead of looking up every output's name while the others are linking
// theirs into it.
bool ListFolder(const std::string& folder, std::set<std::string>* names);

}  // namespace cli

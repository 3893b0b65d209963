// The files a batch converts, from the INPUTs named on the command line.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct BatchFile {
    std::string input;     // the file, as named or as found in a folder
    std::string relative;  // where its output goes below the output folder, without an ending
    std::string problem;   // set when it cannot be converted at all
};

// Each INPUT once: a file named a second time (by the same or another
// path) is left out with a note in *notes. With recursive, a folder stands
// for the files of its tree whose endings name a format pcx reads (in name
// order), each keeping its place below the folder; without, a folder is a
// problem of its own.
std::vector<BatchFile> CollectBatchFiles(const std::vector<std::string>& inputs, bool recursive,
                                         std::vector<std::string>* notes);

}  // namespace cli

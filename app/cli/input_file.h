// The one way the command opens an input, whatever it is: a file used in
// place, or standard input, a pipe, a FIFO or a device, read to its end
// first so that readers can seek and read it twice.
#pragma once

#include "status.h"

#include <cstdint>
#include <memory>
#include <string>

namespace cli {

class InputFile {
public:
    // path "-" is standard input. A regular file (standard input redirected
    // from one included) is used in place; anything else is read whole,
    // into memory up to kMemoryLimit bytes and into an unnamed file in
    // $TMPDIR beyond that. Returns null with *status set on failure.
    static std::unique_ptr<InputFile> Open(const std::string& path, hostkit::Status* status);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // A name every reader can open the input by (its own, or one through
    // the descriptor this object holds).
    const std::string& path() const { return path_; }

    // Opens it as a File Manager reference for the module.
    hostkit::Status OpenPcx(int16_t* ref) const;

    static constexpr size_t kMemoryLimit = size_t{8} << 20;

private:
    InputFile() = default;
    int fd_ = -1;
    std::string path_;
};

}  // namespace cli

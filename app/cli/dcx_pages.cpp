#include "dcx_pages.h"

#include "dcx.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

bool IsDcxFile(const std::string& path) {
    // Only a regular file is looked into (and a FIFO not even opened): a
    // FIFO or a device gives its bytes once, and a look would take them
    // from the conversion.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && RegularFileIsDcx(path);
}

bool RegularFileIsDcx(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t magic[4] = {};
    bool dcx = pread(fd, magic, sizeof magic, 0) == (ssize_t)sizeof magic &&
               std::memcmp(magic, hostkit::kDcxMagic, sizeof magic) == 0;
    close(fd);
    return dcx;
}

bool NamesDcx(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ending = path.substr(path.size() - 4);
    for (char& c : ending) c = (char)std::tolower((unsigned char)c);
    return ending == ".dcx";
}

std::string PageOutputName(const std::string& output, int page) {
    const size_t slash = output.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = output.rfind('.');
    // A leading dot starts a hidden file's name, not its ending.
    if (dot == std::string::npos || dot <= nameStart) dot = output.size();
    return output.substr(0, dot) + "-" + std::to_string(page) + output.substr(dot);
}

std::string PageName(const std::string& name, int page) { return name + ", page " + std::to_string(page); }

std::string PageOutOfRange(int page, int count) {
    return "has no page " + std::to_string(page) +
           (count == 1 ? std::string(": it has one page") : ": its pages are numbered 1 to " + std::to_string(count));
}

}  // namespace cli

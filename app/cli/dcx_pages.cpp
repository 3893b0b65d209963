#include "dcx_pages.h"

#include "dcx.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace cli {

bool IsDcxFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t magic[4] = {};
    size_t got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    return got == sizeof magic && std::memcmp(magic, hostkit::kDcxMagic, sizeof magic) == 0;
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

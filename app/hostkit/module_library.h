// Loading the PCX module from its file, as the host does, together with the
// resource file that sits beside it.
#pragma once

#include "host_api.h"

#include <memory>
#include <string>

namespace hostkit {

class ModuleLibrary {
public:
    // Loads the shared library at path and opens its resource file (the same
    // path with the ending .rsrc). Returns null with a message on failure.
    static std::unique_ptr<ModuleLibrary> Load(const std::string& path, std::string* error);
    ~ModuleLibrary();

    MainEntryProc entry() const { return entry_; }
    const std::string& path() const { return path_; }
    // Any other exported routine, or null.
    void* Symbol(const char* name) const;

private:
    ModuleLibrary() = default;
    void* library_ = nullptr;
    MainEntryProc entry_ = nullptr;
    std::string path_;
};

// Where the module is: the override if given, else $PCX_MODULE, else beside
// the running program (../lib/pcx/pcx_format.so from its directory).
std::string FindModulePath(const std::string& override_path);

}  // namespace hostkit

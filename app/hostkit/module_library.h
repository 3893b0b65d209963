// Where the PCX module comes from: a shared library loaded from its file, as
// a host loads it, or an entry point linked into the program (for platforms
// without dlopen). Either way the module's resource file is opened beside
// it, once.
#pragma once

#include "host_api.h"

#include <memory>
#include <string>

namespace hostkit {

class ModuleLibrary {
public:
    // Loads the shared library at path and opens its resource file (the same
    // path with the ending .rsrc). Returns null with a message on failure.
    // The Toolbox library the hostkit uses is made global first, so that a
    // host which is itself a library loaded with local binding (a gdk-pixbuf
    // loader) still gives the module its Toolbox.
    static std::unique_ptr<ModuleLibrary> Load(const std::string& path, std::string* error);

    // A module linked into the program: entry is its main_entry, and
    // resourcePath its compiled resource file (empty: none is opened, and
    // the module's dialogs and alerts fail with resNotFound).
    static std::unique_ptr<ModuleLibrary> Linked(MainEntryProc entry, const std::string& resourcePath,
                                                 std::string* error);

    // The module at path, loaded at most once for the whole process and kept
    // until it ends: what hosts use, since every Session may share it. Safe
    // to call from several threads. A failed load is tried again next time.
    static const ModuleLibrary* Shared(const std::string& path, std::string* error);

    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    MainEntryProc entry() const { return entry_; }
    // The library's file; empty for a linked module.
    const std::string& path() const { return path_; }
    // Any other exported routine, or null (always null for a linked module).
    void* Symbol(const char* name) const;

private:
    ModuleLibrary() = default;
    void* library_ = nullptr;
    MainEntryProc entry_ = nullptr;
    std::string path_;
};

// Where the module is, the first that applies:
//   1. override_path, when not empty (a --module option, an adapter's own
//      setting);
//   2. $PCX_MODULE, when set and not empty;
//   3. relative_dir/pcx_format.so, taken from the folder of the file that
//      holds this hostkit code: the program for the command, the shared
//      library for an adapter that links the hostkit into one (a gdk-pixbuf
//      loader). An empty relative_dir means where a build and an install
//      put the module relative to the command's folder (../lib/pcx); an
//      absolute relative_dir is used as it is.
std::string FindModulePath(const std::string& override_path, const std::string& relative_dir = {});

// The folder of the file (program or shared library) that holds this code.
std::string HostkitFolder();

}  // namespace hostkit

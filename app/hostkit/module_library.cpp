#include "module_library.h"

#include "toolbox_control.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace hostkit {

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, std::string* error) {
    // RTLD_LOCAL keeps the module's own symbols to itself; its Toolbox
    // references resolve against the toolbox library this process has loaded.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        if (error) *error = std::string("cannot load the PCX module: ") + dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<MainEntryProc>(dlsym(lib, kMainEntryName));
    if (entry == nullptr) {
        if (error) *error = "the PCX module at " + path + " has no entry point";
        dlclose(lib);
        return nullptr;
    }
    std::filesystem::path rsrc(path);
    rsrc.replace_extension(".rsrc");
    std::string rsrcError;
    if (!tb::OpenResourceFile(rsrc.string(), &rsrcError)) {
        if (error) *error = "cannot open the module's resources: " + rsrcError;
        dlclose(lib);
        return nullptr;
    }
    std::unique_ptr<ModuleLibrary> m(new ModuleLibrary());
    m->library_ = lib;
    m->entry_ = entry;
    m->path_ = path;
    return m;
}

ModuleLibrary::~ModuleLibrary() {
    if (library_) dlclose(library_);
}

void* ModuleLibrary::Symbol(const char* name) const { return dlsym(library_, name); }

std::string FindModulePath(const std::string& override_path) {
    if (!override_path.empty()) return override_path;
    if (const char* env = std::getenv("PCX_MODULE"); env && *env) return env;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "pcx_format.so";
    return (exe.parent_path() / PCX_MODULE_DIR_REL / "pcx_format.so").lexically_normal().string();
}

}  // namespace hostkit

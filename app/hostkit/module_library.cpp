#include "module_library.h"

#include "toolbox_control.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <map>
#include <mutex>

namespace hostkit {
namespace {

constexpr const char* kModuleFileName = "pcx_format.so";

bool OpenResources(const std::string& rsrcPath, std::string* error) {
    std::string rsrcError;
    if (tb::OpenResourceFile(rsrcPath, &rsrcError)) return true;
    if (error) *error = "cannot open the module's resources: " + rsrcError;
    return false;
}

// A host may itself be a library loaded with local binding (gdk-pixbuf
// opens its loaders so), which leaves the Toolbox stand-in it brought in
// invisible to libraries loaded later. The module expects the Toolbox from
// its host process: make the stand-in global, once. Where the Toolbox is
// already global (a program linked with it) this changes nothing.
void ShareToolboxWithModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info toolbox{};
        if (dladdr(reinterpret_cast<void*>(&tb::OpenResourceFile), &toolbox) == 0 || toolbox.dli_fname == nullptr)
            return;
        // Keeps a reference for the life of the process, as the module does.
        dlopen(toolbox.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
    });
}

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, std::string* error) {
    ShareToolboxWithModules();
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
    if (!OpenResources(rsrc.string(), error)) {
        dlclose(lib);
        return nullptr;
    }
    std::unique_ptr<ModuleLibrary> m(new ModuleLibrary());
    m->library_ = lib;
    m->entry_ = entry;
    m->path_ = path;
    return m;
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::Linked(MainEntryProc entry, const std::string& resourcePath,
                                                     std::string* error) {
    if (entry == nullptr) {
        if (error) *error = "no entry point was given for the PCX module";
        return nullptr;
    }
    if (!resourcePath.empty() && !OpenResources(resourcePath, error)) return nullptr;
    std::unique_ptr<ModuleLibrary> m(new ModuleLibrary());
    m->entry_ = entry;
    return m;
}

const ModuleLibrary* ModuleLibrary::Shared(const std::string& path, std::string* error) {
    // Never unloaded: sessions on other threads may still call into it, and
    // the Toolbox's resource files stay open for the process anyway.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<ModuleLibrary>> loaded;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<ModuleLibrary>& slot = loaded[path];
    if (!slot) slot = Load(path, error);
    return slot.get();
}

ModuleLibrary::~ModuleLibrary() {
    if (library_) dlclose(library_);
}

void* ModuleLibrary::Symbol(const char* name) const { return library_ ? dlsym(library_, name) : nullptr; }

std::string HostkitFolder() {
    // The link map's name is empty for the program itself (whose name dladdr
    // would give as argv[0]); /proc/self/exe names the program reliably.
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&HostkitFolder), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        std::error_code ec;
        std::filesystem::path file = std::filesystem::canonical(map->l_name, ec);
        if (!ec) return file.parent_path().string();
    }
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string FindModulePath(const std::string& override_path, const std::string& relative_dir) {
    if (!override_path.empty()) return override_path;
    if (const char* env = std::getenv("PCX_MODULE"); env && *env) return env;
    std::string folder = HostkitFolder();
    if (folder.empty()) return kModuleFileName;
    std::filesystem::path dir = relative_dir.empty() ? std::filesystem::path(PCX_MODULE_DIR_REL) : std::filesystem::path(relative_dir);
    return (std::filesystem::path(folder) / dir / kModuleFileName).lexically_normal().string();
}

}  // namespace hostkit

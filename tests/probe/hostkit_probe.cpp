// A stand-in for an adapter: a shared library with the hostkit linked in,
// for the test that the module is looked for beside the library.
#include "module_library.h"

#include <cstring>
#include <string>

// Copies where the module would be found, relative to this library's folder,
// into out (size bytes, always ended by a 0).
extern "C" __attribute__((visibility("default"))) void probe_find_module(const char* relative, char* out,
                                                                          size_t size) {
    std::string path = hostkit::FindModulePath("", relative);
    std::strncpy(out, path.c_str(), size - 1);
    out[size - 1] = '\0';
}

// Loads the module at path through the hostkit, as an adapter does; copies
// why it could not into error (size bytes, always ended by a 0). Returns
// whether it loaded and its entry point was found.
extern "C" __attribute__((visibility("default"))) bool probe_load_module(const char* path, char* error,
                                                                         size_t size) {
    std::string why;
    const hostkit::ModuleLibrary* module = hostkit::ModuleLibrary::Shared(path, &why);
    std::strncpy(error, why.c_str(), size - 1);
    error[size - 1] = '\0';
    return module != nullptr && module->entry() != nullptr;
}

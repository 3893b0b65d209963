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

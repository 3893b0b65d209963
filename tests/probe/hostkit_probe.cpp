// A stand-in for an adapter: a shared library with the hostkit linked in,
// for the test that the module is looked for beside the library.
#include "module_library.h"

#include <string>

extern "C" __attribute__((visibility("default"))) const char* probe_find_module(const char* relative) {
    static thread_local std::string path;
    path = hostkit::FindModulePath("", relative);
    return path.c_str();
}

// A program that links no Toolbox library and loads a hostkit host (the
// probe library) with local binding, as gdk-pixbuf loads its loaders: the
// module the host then loads must still find its Toolbox.
//   local_host PROBE MODULE   exits 0 when the module loaded
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: local_host PROBE MODULE\n");
        return 2;
    }
    void* probe = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (probe == nullptr) {
        std::fprintf(stderr, "cannot load the probe: %s\n", dlerror());
        return 1;
    }
    using Load = bool (*)(const char*, char*, size_t);
    auto load = reinterpret_cast<Load>(dlsym(probe, "probe_load_module"));
    if (load == nullptr) {
        std::fprintf(stderr, "the probe has no probe_load_module\n");
        return 1;
    }
    char error[512];
    if (!load(argv[2], error, sizeof error)) {
        std::fprintf(stderr, "the host could not load the module: %s\n", error);
        return 1;
    }
    return 0;
}

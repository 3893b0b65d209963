// The pcx command (placeholder until the subcommands are built).
#include "module_library.h"
#include "session.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("pcx %s\n", PCX_VERSION);
        return 0;
    }
    std::string error;
    auto module = hostkit::ModuleLibrary::Load(hostkit::FindModulePath(""), &error);
    if (!module) {
        std::fprintf(stderr, "pcx: %s\n", error.c_str());
        return 1;
    }
    std::printf("pcx: module loaded from %s\n", module->path().c_str());
    return 0;
}

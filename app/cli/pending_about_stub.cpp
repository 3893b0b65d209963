// Temporary: stands in for the about command until it lands.
#include "commands.h"

#include <cstdio>

__attribute__((weak)) int RunAboutCommand(int, char**) {
    std::fprintf(stderr, "pcx: about is not available yet\n");
    return 1;
}

// rescompile SOURCE OUTPUT: compiles the module's resource source.
#include "rescompile.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rescompile SOURCE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "rescompile: cannot open %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<rescompile::Resource> resources;
    std::string error;
    if (!rescompile::Compile(source, &resources, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes = rescompile::BuildFile(resources);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    // Closing flushes what is still buffered, so the test below also catches a write that fails
    // only then.
    out.close();
    if (!out) {
        std::fprintf(stderr, "rescompile: cannot write %s\n", argv[2]);
        // A half-written output is removed, so that a later step cannot take it for a finished
        // resource file.
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}

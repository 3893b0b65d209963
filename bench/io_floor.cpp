// The least a whole-command conversion costs: start a process, read the
// input file, and write a new file of the output's size. The bench script
// times this beside every case as its floor.
//
//   pcx_io_floor INPUT OUTPUT_BYTES OUTPUT
//
// Reads INPUT through in 1 MiB blocks and writes OUTPUT_BYTES bytes (of the
// input, repeated) to a new OUTPUT in 1 MiB blocks, its space reserved
// first, as the fastest writer would.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pcx_io_floor INPUT OUTPUT_BYTES OUTPUT\n");
        return 2;
    }
    const size_t block = size_t{1} << 20;
    std::vector<char> buffer(block);
    int in = open(argv[1], O_RDONLY);
    if (in < 0) return 1;
    ssize_t got;
    size_t have = 0;
    while ((got = read(in, buffer.data(), block)) > 0) have = (size_t)got > have ? (size_t)got : have;
    close(in);
    long long left = std::atoll(argv[2]);
    int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    if (left > 0) fallocate(out, FALLOC_FL_KEEP_SIZE, 0, left);
    while (left > 0) {
        size_t n = left < (long long)block ? (size_t)left : block;
        if (write(out, buffer.data(), n) != (ssize_t)n) return 1;
        left -= (long long)n;
    }
    return close(out) == 0 ? 0 : 1;
}

// The least a whole-command conversion costs: start a process, read the
// input file, and write a new file of the output's size. The bench script
// times this beside every case as its floor.
//
//   pcx_io_floor INPUT OUTPUT_BYTES OUTPUT
//
// Reads INPUT through in 1 MiB blocks and writes OUTPUT_BYTES bytes (of the
// input, repeated) to a new OUTPUT in 1 MiB blocks, its space reserved
// first, as the fastest writer would.
//
//   pcx_io_floor --batch JOBS FOLDER LIST
//
// The same for a batch: each line of LIST is "INPUT OUTPUT_BYTES NAME";
// JOBS threads take the lines in turn, read each input and write a new
// FOLDER/NAME of that size. Every file is made in one folder, as a batch
// with -o makes them, so the file system's work on that folder is timed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlock = size_t{1} << 20;

// Reads input to its end and writes a new output of `bytes` bytes.
bool CopyAs(const char* input, long long bytes, const char* output, std::vector<char>& buffer) {
    int in = open(input, O_RDONLY);
    if (in < 0) return false;
    ssize_t got;
    while ((got = read(in, buffer.data(), buffer.size())) > 0) {
    }
    close(in);
    int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return false;
    if (bytes > 0) fallocate(out, FALLOC_FL_KEEP_SIZE, 0, bytes);
    while (bytes > 0) {
        size_t n = bytes < (long long)buffer.size() ? (size_t)bytes : buffer.size();
        if (write(out, buffer.data(), n) != (ssize_t)n) return false;
        bytes -= (long long)n;
    }
    return close(out) == 0;
}

struct BatchFile {
    std::string input, output;
    long long bytes = 0;
};

int Batch(int jobs, const std::string& folder, const char* list) {
    std::vector<BatchFile> files;
    std::ifstream in(list);
    BatchFile f;
    std::string name;
    while (in >> f.input >> f.bytes >> name) {
        f.output = folder + "/" + name;
        files.push_back(f);
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        std::vector<char> buffer(kBlock);
        for (size_t i; (i = next.fetch_add(1)) < files.size();) {
            if (!CopyAs(files[i].input.c_str(), files[i].bytes, files[i].output.c_str(), buffer)) ok = false;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < jobs; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--batch") return Batch(std::max(std::atoi(argv[2]), 1), argv[3], argv[4]);
    if (argc != 4) {
        std::fprintf(stderr, "usage: pcx_io_floor INPUT OUTPUT_BYTES OUTPUT\n"
                             "       pcx_io_floor --batch JOBS FOLDER LIST\n");
        return 2;
    }
    std::vector<char> buffer(kBlock);
    return CopyAs(argv[1], std::atoll(argv[2]), argv[3], buffer) ? 0 : 1;
}

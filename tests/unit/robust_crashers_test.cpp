// The crashers folder and the corpus of other programs' files: every file
// must open or fail cleanly, within the buffer bounds, holding nothing
// afterwards (the fuzz_open_replay test runs the same files through the
// fuzz harness's stricter checks).
#include "robust_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace pcxtest;
namespace fs = std::filesystem;

class RobustCrashers : public RobustTest {};

void ReplayFolder(const fs::path& folder, int* count) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        OpenChecked(file, entry.path().string());
        ++*count;
    }
}

TEST_F(RobustCrashers, EveryFileOpensOrFailsCleanly) {
    int count = 0;
    ReplayFolder(fs::path(PCX_SOURCE_DIR) / "tests" / "crashers", &count);
    ReplayFolder(fs::path(PCX_CORPUS_DIR), &count);
    EXPECT_GT(count, 0);
}

}  // namespace

// The files a batch converts.
#include "batch_inputs.h"

#include "dcx_pages.h"
#include "file_names.h"
#include "imageio.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

namespace cli {
namespace {

namespace fs = std::filesystem;

// The files of a folder's tree that pcx would read, by their endings.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().string();
        if (it->is_regular_file(ec) && (imageio::FormatFromName(name) != imageio::Format::Unknown || cli::NamesDcx(name)))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<BatchFile> CollectBatchFiles(const std::vector<std::string>& inputs, bool recursive,
                                         std::vector<std::string>* notes) {
    std::vector<BatchFile> files;
    std::set<std::pair<dev_t, ino_t>> seen;
    // False (with a note) when the file was named before.
    auto fresh = [&](const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return true;  // the conversion says what is wrong
        if (seen.emplace(st.st_dev, st.st_ino).second) return true;
        notes->push_back(PrintableName(path) + ": named more than once; converted once");
        return false;
    };
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (input != "-" && fs::is_directory(input, ec)) {
            if (!recursive) {
                files.push_back({input, fs::path(input).filename().string(),
                                 "is a folder (-r converts the files in it)"});
                continue;
            }
            for (const fs::path& file : FilesBelow(input)) {
                if (!fresh(file.string())) continue;
                fs::path relative = file.lexically_relative(input);
                files.push_back({file.string(), relative.replace_extension().string(), {}});
            }
            continue;
        }
        if (input != "-" && !fresh(input)) continue;
        files.push_back({input, fs::path(input).stem().string(), {}});
    }
    return files;
}

bool ListFolder(const std::string& folder, std::set<std::string>* names) {
    names->clear();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names->insert(it->path().filename().string());
    return !ec;
}

}  // namespace cli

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
    // False (with a note) when the file was named before. Each file is
    // looked at once: that look also says whether it is a regular file.
    auto fresh = [&](const std::string& path, const struct stat& st) {
        if (seen.emplace(st.st_dev, st.st_ino).second) return true;
        notes->push_back(PrintableName(path) + ": named more than once; converted once");
        return false;
    };
    for (const std::string& input : inputs) {
        struct stat st;
        const bool found = input != "-" && stat(input.c_str(), &st) == 0;
        if (found && S_ISDIR(st.st_mode)) {
            if (!recursive) {
                files.push_back({input, fs::path(input).filename().string(),
                                 "is a folder (-r converts the files in it)"});
                continue;
            }
            for (const fs::path& file : FilesBelow(input)) {
                // Not found now: the conversion says what is wrong.
                struct stat fileSt;
                const bool there = stat(file.c_str(), &fileSt) == 0;
                if (there && !fresh(file.string(), fileSt)) continue;
                fs::path relative = file.lexically_relative(input);
                files.push_back({file.string(), relative.replace_extension().string(), {}, there && S_ISREG(fileSt.st_mode)});
            }
            continue;
        }
        if (found && !fresh(input, st)) continue;
        files.push_back({input, fs::path(input).stem().string(), {}, found && S_ISREG(st.st_mode)});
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

#include "cli_support.h"

#include "temp_files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {
namespace {

std::mutex gOutputMutex;
bool gProgressDrawn = false;  // guarded by gOutputMutex
std::string gModulePath;

// Makes a unique file from a template ending in XXXXXX; the path or empty.
std::string MakeTemporary(std::string templ, hostkit::Status* status) {
    return CreateRemovableFile([&]() -> std::string {
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd < 0) {
            *status = hostkit::Status::Fail(std::string("cannot create a temporary file in the destination's folder: ") +
                                            std::strerror(errno));
            return {};
        }
        close(fd);
        return buf.data();
    });
}

void ClearProgressLocked() {
    if (gProgressDrawn) {
        std::fputs("\r\033[K", stderr);
        gProgressDrawn = false;
    }
}

}  // namespace

void PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOutputMutex);
    ClearProgressLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
}

void PrintError(const std::string& name, const std::string& message) { PrintLine("pcx: " + name + ": " + message); }

void PrintWarning(const std::string& name, const std::string& message) {
    PrintLine("pcx: warning: " + name + ": " + message);
}

void PrintUsageError(const std::string& message, const char* helpHint) {
    PrintLine(std::string("pcx: ") + message);
    PrintLine(std::string("Try '") + helpHint + "' for more information.");
}

int ExitFor(const hostkit::Status& status) {
    switch (status.outcome) {
        case hostkit::Outcome::Ok: return kExitOk;
        case hostkit::Outcome::Cancelled: return kExitCancelled;
        case hostkit::Outcome::Failed: break;
    }
    return kExitFailed;
}

void SetModulePath(const std::string& path) { gModulePath = path; }

const hostkit::ModuleLibrary* LoadModule() {
    static std::once_flag once;
    static std::unique_ptr<hostkit::ModuleLibrary> module;
    std::call_once(once, [] {
        std::string error;
        module = hostkit::ModuleLibrary::Load(hostkit::FindModulePath(gModulePath), &error);
        if (!module) PrintLine("pcx: " + error);
    });
    return module.get();
}

hostkit::HostHooks MakeHooks(const std::string& name, bool showProgress, int* alerts) {
    hostkit::HostHooks hooks;
    hooks.shouldStop = [] { return Interrupted(); };
    if (showProgress && isatty(STDERR_FILENO)) {
        auto last = std::make_shared<int>(-1);
        hooks.progress = [name, last](int done, int total) {
            if (total <= 0) return;
            int percent = (int)((int64_t)done * 100 / total);
            if (percent == *last) return;
            *last = percent;
            char text[16];
            std::snprintf(text, sizeof text, ": %3d%%", percent);
            DrawProgress(name + text);
        };
    }
    hooks.dialog = [alerts](const tb::DialogView& view) -> int16_t {
        if (view.isAlert && alerts) ++*alerts;
        return 1;
    };
    return hooks;
}

void EndProgress() {
    std::lock_guard<std::mutex> lock(gOutputMutex);
    ClearProgressLocked();
}

void DrawProgress(const std::string& text) {
    std::lock_guard<std::mutex> lock(gOutputMutex);
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    gProgressDrawn = true;
}

// ------------------------------------------------------------ AtomicOutput

std::unique_ptr<AtomicOutput> AtomicOutput::Create(const std::string& path, hostkit::Status* status) {
    std::unique_ptr<AtomicOutput> out(new AtomicOutput());
    out->destination_ = path;
    out->toStdout_ = path == "-";
    std::string templ;
    if (out->toStdout_) {
        templ = TemporaryDirectory() + "/pcx-out.XXXXXX";
    } else {
        std::filesystem::path dest(path);
        std::filesystem::path dir = dest.parent_path();
        // A hidden name beside the destination, so the rename stays on
        // one file system.
        // Built by appending: GCC 12 warns falsely (-Wrestrict) about
        // "." + std::string&&.
        std::string hidden = ".";
        hidden += dest.filename().string();
        hidden += ".XXXXXX";
        templ = ((dir.empty() ? std::filesystem::path(".") : dir) / hidden).string();
    }
    out->temporary_ = MakeTemporary(templ, status);
    if (out->temporary_.empty()) return nullptr;
    return out;
}

AtomicOutput::~AtomicOutput() {
    if (stream_) std::fclose(stream_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
    if (!temporary_.empty()) ForgetRemovableFile(temporary_);
}

std::FILE* AtomicOutput::stream() {
    if (stream_ == nullptr) stream_ = std::fopen(temporary_.c_str(), "r+b");
    return stream_;
}

hostkit::Status AtomicOutput::Commit() {
    if (stream_) {
        bool bad = std::fflush(stream_) != 0 || std::ferror(stream_);
        bad = std::fclose(stream_) != 0 || bad;
        stream_ = nullptr;
        if (bad) return hostkit::Status::Fail("cannot write the file (disk full or write error)");
    }
    if (toStdout_) {
        std::FILE* in = std::fopen(temporary_.c_str(), "rb");
        if (in == nullptr) return hostkit::Status::Fail("cannot reopen the finished output");
        std::vector<char> buf(1 << 16);
        size_t n;
        bool bad = false;
        while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
            if (std::fwrite(buf.data(), 1, n, stdout) != n) bad = true;
        std::fclose(in);
        if (std::fflush(stdout) != 0 || bad) return hostkit::Status::Fail("cannot write to the standard output");
        return hostkit::Status::Ok();
    }
    // mkstemp leaves the file private; give it the permissions a new file
    // would have, or keep those of the file it replaces.
    struct stat existing {};
    mode_t mode;
    if (stat(destination_.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    chmod(temporary_.c_str(), mode);
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0)
        return hostkit::Status::Fail(std::string("cannot put the file in place: ") + std::strerror(errno));
    committed_ = true;
    return hostkit::Status::Ok();
}

}  // namespace cli

/*
 * Messages, progress drawing and progress removal share one mutex and one flag, so a message first
 * wipes any progress line on screen. The hooks from MakeHooks feed a session's progress into
 * DrawProgress, and EndProgress clears it. SetModulePath must run before the first LoadModule,
 * which reads the path only once.
 */
#include "cli_support.h"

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
// Written under gOutputMutex; read without it to skip the lock when no
// line is drawn (every file of a quiet batch ends its progress).
std::atomic<bool> gProgressDrawn{false};
std::string gModulePath;

// The caller must hold gOutputMutex. The sequence returns to column one and erases to the end of
// the line.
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

// Each line takes the lock separately, so another thread's message can fall between the two.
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
    // A failed load is not retried: later calls return null without printing the error again.
    std::call_once(once, [] {
        std::string error;
        module = hostkit::ModuleLibrary::Load(hostkit::FindModulePath(gModulePath), &error);
        if (!module) PrintLine("pcx: " + error);
    });
    return module.get();
}

hostkit::HostHooks MakeHooks(const std::string& name, bool showProgress, int* alerts) {
    hostkit::HostHooks hooks;
    hooks.shouldStop = [] { return StopTaken(); };
    if (showProgress && isatty(STDERR_FILENO)) {
        // Copies of the hook share this value, so an unchanged percentage is not redrawn; -1 lets
        // 0% show.
        auto last = std::make_shared<int>(-1);
        hooks.progress = [name, last](int done, int total) {
            if (total <= 0) return;
            // Widened before multiplying, as done * 100 could overflow an int; 1 of 3 gives 33.
            int percent = (int)((int64_t)done * 100 / total);
            if (percent == *last) return;
            *last = percent;
            char text[16];
            std::snprintf(text, sizeof text, ": %3d%%", percent);
            DrawProgress(name + text);
        };
    }
    // The hook keeps the alerts pointer, so the counter must outlive it; null turns counting off.
    hooks.dialog = [alerts](const tb::DialogView& view) -> int16_t {
        if (view.isAlert && alerts) ++*alerts;
        return 1;
    };
    return hooks;
}

void EndProgress() {
    if (!gProgressDrawn.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(gOutputMutex);
    ClearProgressLocked();
}

void DrawProgress(const std::string& text) {
    std::lock_guard<std::mutex> lock(gOutputMutex);
    // Erasing after the text removes the tail of a longer previous line.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    gProgressDrawn = true;
}

}  // namespace cli

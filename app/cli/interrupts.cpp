#include "interrupts.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace cli {
namespace {

std::atomic<bool> gInterrupted{false};
std::mutex gRemovableMutex;
std::set<std::string> gRemovable;  // guarded by gRemovableMutex
std::mutex gTerminalMutex;
int gTerminalFd = -1;       // guarded by gTerminalMutex; -1: none kept
termios gTerminalSettings;  // guarded by gTerminalMutex

// How long an asked-for stop may take before the command stops itself.
constexpr time_t kGraceSeconds = 2;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

[[noreturn]] void RemoveEverythingAndExit() {
    {
        std::lock_guard<std::mutex> lock(gRemovableMutex);
        for (const std::string& path : gRemovable) unlink(path.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(gTerminalMutex);
        if (gTerminalFd >= 0) tcsetattr(gTerminalFd, TCSANOW, &gTerminalSettings);
    }
    static const char kLine[] = "\npcx: cancelled\n";
    ssize_t ignored = write(STDERR_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
    _exit(130);
}

// Takes the stop signals on a thread of its own (every other thread has
// them blocked), so no system call elsewhere is cut short at random.
void WatchSignals(sigset_t set) {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    gInterrupted.store(true);
    timespec grace{kGraceSeconds, 0};
    // A second signal, or the grace time running out: stop here.
    sigtimedwait(&set, nullptr, &grace);
    RemoveEverythingAndExit();
}

}  // namespace

void InstallInterruptHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        sigset_t set = StopSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(WatchSignals, set).detach();
    });
}

// A stop signal already sent but not yet taken by the watching thread
// counts too: otherwise a conversion that ends while that thread waits for
// a CPU would put its output in place after the user asked it to stop.
bool StopTaken() { return gInterrupted.load(); }

bool Interrupted() {
    if (StopTaken()) return true;
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int sig : kStopSignals)
        if (sigismember(&pending, sig) == 1) return true;
    return false;
}

std::string CreateRemovableFile(const std::function<std::string()>& make) {
    std::lock_guard<std::mutex> lock(gRemovableMutex);
    std::string path = make();
    if (!path.empty()) gRemovable.insert(path);
    return path;
}

void ForgetRemovableFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(gRemovableMutex);
    gRemovable.erase(path);
}

KeptTerminalSettings::KeptTerminalSettings(int fd) : fd_(fd) {
    std::lock_guard<std::mutex> lock(gTerminalMutex);
    kept_ = gTerminalFd < 0 && tcgetattr(fd, &settings_) == 0;
    if (!kept_) return;
    gTerminalFd = fd;
    gTerminalSettings = settings_;
}

KeptTerminalSettings::~KeptTerminalSettings() {
    if (!kept_) return;
    std::lock_guard<std::mutex> lock(gTerminalMutex);
    tcsetattr(fd_, TCSANOW, &settings_);
    gTerminalFd = -1;
}

}  // namespace cli

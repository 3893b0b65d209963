// Stopping the command from outside: Ctrl-C (SIGINT), SIGTERM and SIGHUP
// all ask the running operation to stop, which the module sees through
// testAbort. If the command is still running a moment later (blocked
// writing to a pipe nobody reads, say), or on a second signal, it removes
// its named temporary files itself, puts back the terminal settings it
// changed, and exits with status 130.
//
// A closed output pipe is not a signal here: SIGPIPE is ignored, so the
// write fails with EPIPE and the command ends quietly with status 1.
#pragma once

#include <functional>
#include <string>
#include <termios.h>

namespace cli {

// Call once from main before any other thread starts.
void InstallInterruptHandler();
// True once a stop signal has been sent, even before it is handled: asks
// the kernel, so it is for decisions that cannot be taken back, such as
// putting an output in place.
bool Interrupted();
// True once the stop has been taken: a load, for the checks made every row
// or chunk. Asking the kernel there would take the process's signal lock
// for every row on every worker at once.
bool StopTaken();

// Named temporary files to remove if the process is stopped from outside.
// make creates the file and returns its path (empty on failure); it runs
// with the list held, so that no stop falls between creating and listing.
std::string CreateRemovableFile(const std::function<std::string()>& make);
void ForgetRemovableFile(const std::string& path);

// A terminal's settings as they are when this is made, put back when it
// goes and also if the process is stopped from outside meanwhile. One at a
// time.
class KeptTerminalSettings {
public:
    explicit KeptTerminalSettings(int fd);
    ~KeptTerminalSettings();
    KeptTerminalSettings(const KeptTerminalSettings&) = delete;
    KeptTerminalSettings& operator=(const KeptTerminalSettings&) = delete;

    // False when fd is not a terminal (nothing is kept or put back).
    bool kept() const { return kept_; }
    const termios& settings() const { return settings_; }

private:
    int fd_;
    bool kept_ = false;
    termios settings_{};
};

}  // namespace cli

// The progress line of a batch.
#include "batch_progress.h"

#include "cli_support.h"
#include "file_names.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace cli {
namespace {

std::string Duration(double seconds) {
    long s = std::lround(seconds);
    char text[32];
    if (s < 60) std::snprintf(text, sizeof text, "%ld s", s);
    else if (s < 3600) std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, s / 60 % 60);
    return text;
}

}  // namespace

BatchProgress::BatchProgress(size_t files, int workers, bool shown)
    : files_(files), shown_(shown), start_(std::chrono::steady_clock::now()), slots_((size_t)std::max(workers, 1)) {}

// Without a line to draw, the workers share nothing here: no lock is taken
// for each chunk of rows of every file.
void BatchProgress::Begin(int worker, const std::string& name) {
    if (!shown_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[(size_t)worker] = {PrintableName(name), 0};
        latest_ = worker;
    }
    Draw();
}

void BatchProgress::Step(int worker, int done, int total) {
    if (!shown_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (total > 0) slots_[(size_t)worker].fraction = (double)done / total;
    }
    Draw();
}

void BatchProgress::Finish(int worker) {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[(size_t)worker] = {};
    done_++;
}

std::string BatchProgress::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    double part = 0;
    for (const Slot& s : slots_) part += s.fraction;
    std::string text = "pcx: " + std::to_string(done_) + " of " + std::to_string(files_) + " files";
    const Slot& shown = slots_[(size_t)latest_];
    if (!shown.name.empty()) {
        char percent[16];
        std::snprintf(percent, sizeof percent, " %d%%", (int)(shown.fraction * 100));
        text += ", " + shown.name + percent;
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double progress = (double)done_ + part;
    // An estimate only once there is something to go by.
    if (progress >= 0.5 && elapsed >= 1)
        text += ", about " + Duration(elapsed / progress * ((double)files_ - progress)) + " left";
    return text;
}

void BatchProgress::Draw() {
    if (!shown_) return;
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
    }
    // Cut to the terminal's width: a line that wraps cannot be redrawn.
    std::string text = Text();
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col)
        text.resize(size.ws_col - 1);
    DrawProgress(text);
}

}  // namespace cli

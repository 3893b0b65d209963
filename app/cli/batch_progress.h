// The progress line of a batch on a terminal: files done of the total, the
// file being converted and how far it is, and an estimate of the time left.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

class BatchProgress {
public:
    // shown: draw the line at all (standard error is a terminal, not -q).
    BatchProgress(size_t files, int workers, bool shown);

    // Worker w begins a file, has done `done` of its `total` rows, ends it.
    void Begin(int worker, const std::string& name);
    void Step(int worker, int done, int total);
    void Finish(int worker);

    // The line's words for the present state (drawn at most ten times a
    // second).
    std::string Text() const;

private:
    void Draw();

    struct Slot {
        std::string name;  // empty: idle
        double fraction = 0;
    };
    const size_t files_;
    const bool shown_;
    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    size_t done_ = 0;
    int latest_ = 0;  // the worker that began a file last
    std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace cli

/*
 * Tallies are thread-local, so a fault set on one thread fires only for calls counted there by
 * CountCall.
 */
#include "faults.h"

#include <array>

namespace tb {
namespace {

struct FaultState {
    std::array<int, (size_t)Routine::kCount> calls{};
    std::array<int, (size_t)Routine::kCount> failAt{};  // 0: no fault
    std::array<OSErr, (size_t)Routine::kCount> code{};
    int systemReads = 0;
};

FaultState& State() {
    thread_local FaultState state;
    return state;
}

}  // namespace

void FailNthCall(Routine routine, int n, OSErr code) {
    FaultState& s = State();
    size_t i = (size_t)routine;
    // Kept as an absolute call number: after 3 calls, n = 2 stores 5, so the second call from now
    // fails. Zero or less disarms.
    s.failAt[i] = n > 0 ? s.calls[i] + n : 0;
    s.code[i] = code;
}

int CallCount(Routine routine) { return State().calls[(size_t)routine]; }

int SystemReadCount() { return State().systemReads; }

// Drops pending faults as well as counts, for the calling thread alone.
void ResetFaults() { State() = FaultState{}; }

namespace detail {

OSErr CountCall(Routine routine) {
    FaultState& s = State();
    size_t i = (size_t)routine;
    s.calls[i]++;
    if (s.failAt[i] != 0 && s.calls[i] == s.failAt[i]) {
        // Disarmed once hit, so later calls succeed until FailNthCall sets another.
        s.failAt[i] = 0;
        return s.code[i];
    }
    return noErr;
}

void CountSystemRead() { State().systemReads++; }

}  // namespace detail
}  // namespace tb

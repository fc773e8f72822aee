// Where the scope's interrupt events come from: the events of the four inputs of
// one board, as the host found them, and how many it could not hand over.
// KtMoxEvents is the real one (libktmox); tests put their own behind it.
#pragma once

#include <cstdint>
#include <vector>

namespace ktmox::center::scope {

constexpr int kIntInputs = 4;

struct IntEvent {
    int32_t board = 0;
    int32_t input = 0;      // 0..3
    int64_t stampNs = 0;    // CLOCK_MONOTONIC, the clock of the samples' stamps
    uint64_t count = 0;     // the host's running count of the input's events
};

struct EventWait {
    int error = 0;             // 0: the wait ran (it may have brought nothing)
    bool unsupported = false;  // the host has no interrupt events: nothing to show
    uint64_t lost = 0;         // events of the board lost so far (not read in time)
};

class EventSource {
public:
    virtual ~EventSource() = default;
    // Waits up to waitNs for events of `board` (subscribing to it, or after a
    // change of board subscribing anew) and appends them to out, oldest first.
    virtual EventWait Wait(int32_t board, int64_t waitNs, std::vector<IntEvent>& out) = 0;
};

}  // namespace ktmox::center::scope

// What the window keeps of the interrupt events and where the chart marks them:
// the events on the samples' time axis (seconds since the session's epoch), the
// newest kCapacity of them, in time order; and the markers of those within the
// plot's columns, found by a binary search, so a frame costs the events in view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "EventSource.h"

namespace ktmox::center::scope {

struct ScopeEvent {
    double time = 0;     // seconds since the session's epoch, as ScopeHistory's samples
    int32_t input = 0;
    uint64_t count = 0;
};

// The event's time on the samples' axis: both stamps are CLOCK_MONOTONIC, and the
// samples are kept as their stamp less the epoch.
double EventTime(int64_t stampNs, int64_t epochNs);

// "INT0" .. "INT3": the inputs as the driver numbers them.
std::string InputName(int input);

class EventHistory {
public:
    static constexpr size_t kCapacity = 8192;

    void Append(const ScopeEvent& event);
    void Clear() { events_.clear(); }
    size_t Size() const { return events_.size(); }
    const ScopeEvent& At(size_t i) const { return events_[i]; }
    // The first event at or after t (Size() when none).
    size_t LowerBound(double t) const;

private:
    std::deque<ScopeEvent> events_;
};

struct EventMarker {
    int column = 0;         // 0 .. columns - 1
    int32_t input = 0;
    bool labelled = false;  // its name is drawn beside it
    bool operator==(const EventMarker&) const = default;
};

// The markers of the events in columns 0 .. columns-1 of binWidth seconds from
// `from` on, left to right, into out: one per input and column however many
// events fell there; a marker is labelled when it lies labelColumns or more
// right of the last labelled one, so that names never overlap.
void MarkersInView(const EventHistory& events, double from, double binWidth, int columns, int labelColumns,
                   std::vector<EventMarker>& out);

}  // namespace ktmox::center::scope

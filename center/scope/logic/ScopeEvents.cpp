/*
 * Keeps interrupt events sorted by time and turns those in view into chart markers. Append keeps
 * the order that LowerBound's binary search and the early end of MarkersInView's loop rely on.
 * Event times are seconds since the session's epoch, the unit EventTime produces.
 */
#include "ScopeEvents.h"

#include <algorithm>
#include <cmath>

namespace ktmox::center::scope {

double EventTime(int64_t stampNs, int64_t epochNs) { return static_cast<double>(stampNs - epochNs) / 1e9; }

std::string InputName(int input) { return "INT" + std::to_string(input); }

void EventHistory::Append(const ScopeEvent& event) {
    if (events_.size() == kCapacity) events_.pop_front();
    // The host hands them over in time order; one that comes late (a new
    // connection's first) still goes to its place.
    if (events_.empty() || events_.back().time <= event.time) {
        events_.push_back(event);
        return;
    }
    // The place is past any event of equal time, so ties keep their order of arrival.
    const auto place = std::upper_bound(events_.begin(), events_.end(), event.time,
                                        [](double t, const ScopeEvent& e) { return t < e.time; });
    events_.insert(place, event);
}

size_t EventHistory::LowerBound(double t) const {
    const auto found =
        std::lower_bound(events_.begin(), events_.end(), t, [](const ScopeEvent& e, double t) { return e.time < t; });
    return static_cast<size_t>(found - events_.begin());
}

void MarkersInView(const EventHistory& events, double from, double binWidth, int columns, int labelColumns,
                   std::vector<EventMarker>& out) {
    out.clear();
    if (columns <= 0 || !(binWidth > 0)) return;
    int lastColumn[kIntInputs];
    std::fill(std::begin(lastColumn), std::end(lastColumn), -1);
    int nextLabel = 0;
    for (size_t i = events.LowerBound(from); i < events.Size(); ++i) {
        const ScopeEvent& event = events.At(i);
        const double offset = std::floor((event.time - from) / binWidth);
        if (offset >= columns) break;
        const int column = std::max(0, static_cast<int>(offset));
        // Columns never decrease along the loop, so remembering the last one per input is enough
        // to drop repeats.
        if (event.input < 0 || event.input >= kIntInputs || lastColumn[event.input] == column) continue;
        lastColumn[event.input] = column;
        // With labelColumns 10 and a name at column 3, the next name comes at column 13 or later,
        // whatever its input.
        const bool labelled = column >= nextLabel;
        if (labelled) nextLabel = column + labelColumns;
        out.push_back({column, event.input, labelled});
    }
}

}  // namespace ktmox::center::scope

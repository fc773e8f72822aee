// The chart's decimation: the minimum and maximum of every signal per time
// column (one pixel wide on screen), columns aligned to multiples of their width
// so that a finished column never changes. The bins follow the history sample by
// sample, so a frame costs the new samples plus the columns drawn, whatever the
// time base; they start over only when the column width or count changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ScopeHistory.h"
#include "ScopeSignals.h"

namespace ktmox::center::scope {

struct ValueRange {
    double lo = 0;
    double hi = 0;
    bool any = false;
    void Take(double low, double high) {
        if (!any) {
            lo = low, hi = high, any = true;
        } else {
            lo = low < lo ? low : lo;
            hi = high > hi ? high : hi;
        }
    }
};

class ChartBins {
public:
    struct Column {
        uint32_t samples = 0;    // samples that fell into the column
        bool gapBefore = false;  // one of them follows a time without sampling
        SignalMask valid = 0;    // signals with at least one value in the column
        float lo[kSignals];
        float hi[kSignals];
    };

    // Columns of `width` seconds, the last `count` of them kept; drops what was binned.
    void Reset(double width, size_t count);
    double Width() const { return width_; }
    size_t Count() const { return count_; }

    // Bins what the history gained since the last call; after a Reset or a cleared
    // history, everything from time `from` on.
    void Follow(const ScopeHistory& history, double from);

    int64_t ColumnOf(double t) const;
    // Column k, or null when it is not kept (or nothing reached it yet).
    const Column* At(int64_t k) const;

    // The range of the signals in `chosen` over columns first..last.
    ValueRange RangeOf(int64_t first, int64_t last, SignalMask chosen) const;

private:
    void Add(const ScopeHistory& history, size_t i);
    Column& Advance(int64_t k);

    double width_ = 1;
    size_t count_ = 0;          // columns kept
    std::vector<Column> columns_;  // a ring of at least count_
    int64_t mask_ = 0;
    int64_t newest_ = 0;
    int64_t oldest_ = 0;  // the oldest column filled since the Reset
    bool started_ = false;
    uint64_t generation_ = 0;
    uint64_t nextSequence_ = 0;
    bool following_ = false;
};

}  // namespace ktmox::center::scope

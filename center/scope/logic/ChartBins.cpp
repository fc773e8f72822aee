/*
 * Sorts samples into a ring of time columns and answers value ranges from them. Follow finds the
 * samples not yet binned and adds them one by one; adding a sample first moves the ring on to its
 * column, then widens that column's minima and maxima. Lookups go by absolute column number and
 * hide what has left the kept window, even if the larger ring still holds it. Reset has to come
 * before the first Follow, since it allocates the ring.
 */
#include "ChartBins.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ktmox::center::scope {

void ChartBins::Reset(double width, size_t count) {
    width_ = width;
    count_ = std::max<size_t>(count, 1);
    // A power of two, so that a column's slot is a mask of its number.
    columns_.assign(std::bit_ceil(count_), Column{});
    mask_ = static_cast<int64_t>(columns_.size()) - 1;
    started_ = false;
    following_ = false;
}

// Floor, not truncation, so that times around zero do not share a column: at width 0.5, -0.2 falls
// in column -1 and 0.2 in column 0.
int64_t ChartBins::ColumnOf(double t) const { return static_cast<int64_t>(std::floor(t / width_)); }

const ChartBins::Column* ChartBins::At(int64_t k) const {
    if (!started_ || k > newest_ || k < oldest_ || k <= newest_ - static_cast<int64_t>(count_)) return nullptr;
    return &columns_[static_cast<size_t>(k & mask_)];
}

ChartBins::Column& ChartBins::Advance(int64_t k) {
    const auto n = static_cast<int64_t>(columns_.size());
    auto slot = [this](int64_t column) { return static_cast<size_t>(column & mask_); };
    if (!started_) {
        started_ = true;
        newest_ = oldest_ = k;
        columns_[slot(k)] = Column{};
    } else if (k > newest_) {
        // Empty the columns passed over; never more than the ring holds.
        for (int64_t c = std::max(newest_ + 1, k - n + 1); c <= k; ++c) columns_[slot(c)] = Column{};
        newest_ = k;
    }
    // A column that has already left the ring is replaced by the oldest one it can hold, so a slot
    // is not written under the wrong number.
    return columns_[slot(std::max(k, newest_ - n + 1))];
}

void ChartBins::Add(const ScopeHistory& history, size_t i) {
    const int64_t k = ColumnOf(history.Time(i));
    // Samples arrive in time order; one older than the newest column can only be
    // the same column (time stamps never step back).
    Column& column = Advance(k);
    ++column.samples;
    column.gapBefore = column.gapBefore || history.GapBefore(i);
    for (int signal = 0; signal < kSignals; ++signal) {
        const float value = history.Value(i, signal);
        if (std::isnan(value)) continue;
        const SignalMask bit = SignalBit(signal);
        if ((column.valid & bit) == 0) {
            column.valid |= bit;
            column.lo[signal] = column.hi[signal] = value;
        } else {
            column.lo[signal] = std::min(column.lo[signal], value);
            column.hi[signal] = std::max(column.hi[signal], value);
        }
    }
}

// Starts over after a Reset or when the history's generation changes; otherwise it resumes at the
// first sample not yet binned.
void ChartBins::Follow(const ScopeHistory& history, double from) {
    size_t first = 0;
    if (!following_ || history.Generation() != generation_) {
        columns_.assign(columns_.size(), Column{});
        started_ = false;
        following_ = true;
        generation_ = history.Generation();
        first = history.LowerBound(from);
    } else if (history.Size() > 0) {
        const uint64_t oldest = history.SequenceOf(0);
        // Turns a sequence number into an index: next 120 with oldest 100 resumes at 20; with
        // oldest 130 it resumes at 0.
        first = nextSequence_ > oldest ? static_cast<size_t>(nextSequence_ - oldest) : 0;
    }
    for (size_t i = first; i < history.Size(); ++i) Add(history, i);
    nextSequence_ = history.Appended();
}

ValueRange ChartBins::RangeOf(int64_t first, int64_t last, SignalMask chosen) const {
    ValueRange range;
    for (int64_t k = first; k <= last; ++k) {
        const Column* column = At(k);
        if (column == nullptr) continue;
        const SignalMask present = column->valid & chosen;
        if (present == 0) continue;
        // Clearing the lowest set bit each round visits just the signals present.
        for (SignalMask left = present; left != 0; left &= left - 1) {
            const int signal = std::countr_zero(left);
            range.Take(column->lo[signal], column->hi[signal]);
        }
    }
    return range;
}

}  // namespace ktmox::center::scope

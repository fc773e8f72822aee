/*
 * Keeps samples in a ring of preallocated columns, overwriting the oldest once it is full, and
 * searches them by time. Callers count from the oldest sample, and Slot turns that into a place in
 * the ring. The binary search needs samples appended in order of time.
 */
#include "ScopeHistory.h"

#include <cmath>
#include <limits>

namespace ktmox::center::scope {

static_assert((ScopeHistory::kCapacity & (ScopeHistory::kCapacity - 1)) == 0, "the slot index is a mask");

ScopeHistory::ScopeHistory()
    : times_(kCapacity), values_(kCapacity * kSignals), gaps_(kCapacity) {}

void ScopeHistory::Append(const Sample& sample) {
    size_t slot = 0;
    if (size_ < kCapacity) {
        slot = Slot(size_);
        ++size_;
    } else {
        slot = first_;
        first_ = (first_ + 1) & (kCapacity - 1);
    }
    times_[slot] = static_cast<double>(sample.timeNs) / 1e9;
    gaps_[slot] = sample.gapBefore ? 1 : 0;
    for (int signal = 0; signal < kSignals; ++signal) {
        // Each signal has its own block of kCapacity values: signal 2 in slot 5 is element 2 *
        // 65536 + 5.
        values_[static_cast<size_t>(signal) * kCapacity + slot] =
            (sample.valid & SignalBit(signal)) != 0 ? sample.value[signal] : std::numeric_limits<float>::quiet_NaN();
    }
    ++appended_;
}

void ScopeHistory::Clear() {
    first_ = 0;
    size_ = 0;
    appended_ = 0;
    ++generation_;
}

size_t ScopeHistory::LowerBound(double t) const {
    size_t low = 0, high = size_;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (Time(mid) < t) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

size_t ScopeHistory::Nearest(double t) const {
    const size_t after = LowerBound(t);
    if (after == 0) return 0;
    if (after == size_) return size_ - 1;
    // A tie goes to the earlier sample.
    return t - Time(after - 1) <= Time(after) - t ? after - 1 : after;
}

}  // namespace ktmox::center::scope

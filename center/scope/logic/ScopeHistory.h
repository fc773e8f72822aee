// What the window keeps of the samples: the last kCapacity of them (more than the
// longest time base at the highest rate), one column of values per signal, NaN
// where a signal was not read. Owned and used by the window's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SampleRing.h"
#include "ScopeSignals.h"

namespace ktmox::center::scope {

class ScopeHistory {
public:
    static constexpr size_t kCapacity = 65536;  // 65 s at 1 kHz

    ScopeHistory();

    void Append(const Sample& sample);
    void Clear();

    size_t Size() const { return size_; }
    // Samples appended since the last Clear: the sequence number the next one gets.
    uint64_t Appended() const { return appended_; }
    // Changes at every Clear, so that views built from the history know to start over.
    uint64_t Generation() const { return generation_; }

    // Sample i, 0 the oldest kept.
    double Time(size_t i) const { return times_[Slot(i)]; }
    float Value(size_t i, int signal) const { return values_[static_cast<size_t>(signal) * kCapacity + Slot(i)]; }
    bool GapBefore(size_t i) const { return gaps_[Slot(i)] != 0; }
    uint64_t SequenceOf(size_t i) const { return appended_ - size_ + i; }

    // The first sample at or after t (Size() when none), and the sample nearest to t.
    size_t LowerBound(double t) const;
    size_t Nearest(double t) const;

private:
    size_t Slot(size_t i) const { return (first_ + i) & (kCapacity - 1); }

    std::vector<double> times_;   // seconds since the session's epoch
    std::vector<float> values_;   // kSignals columns of kCapacity
    std::vector<uint8_t> gaps_;
    size_t first_ = 0;
    size_t size_ = 0;
    uint64_t appended_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace ktmox::center::scope

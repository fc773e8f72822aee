// The hand-over from the sampling thread to the window: a single-producer,
// single-consumer ring without locks. The producer never waits; a consumer that
// falls more than a ring behind loses the oldest samples and is told how many.
//
// Each slot is a small sequence lock: its number says which sample it holds and
// whether it is being written; every field is an atomic, stored with release and
// loaded with acquire order (plain moves on x86). A slot the producer overwrites
// while the consumer copies it is a detected loss, not a data race.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ScopeSignals.h"

namespace ktmox::center::scope {

struct Sample {
    int64_t timeNs = 0;      // since the session's epoch
    int32_t board = 0;
    SignalMask valid = 0;    // the signals read in this sample
    bool gapBefore = false;  // the first sample after a time without sampling
    float value[kSignals] = {};
};

class SampleRing {
public:
    // capacity: a power of two.
    explicit SampleRing(size_t capacity);

    // Producer side.
    void Push(const Sample& sample);

    // Consumer side: appends the samples written since `cursor` to out, in order,
    // and moves cursor past them; answers how many were lost to overwriting.
    uint64_t Drain(uint64_t& cursor, std::vector<Sample>& out) const;

    size_t Capacity() const { return capacity_; }

private:
    struct Slot {
        // 2 i + 2 once sample i is in, 2 i + 1 while it is being written.
        std::atomic<uint64_t> sequence{0};
        std::atomic<int64_t> timeNs{0};
        std::atomic<int32_t> board{0};
        std::atomic<uint32_t> valid{0};
        std::atomic<bool> gapBefore{false};
        std::atomic<float> value[kSignals] = {};
    };

    size_t capacity_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<uint64_t> written_{0};
};

}  // namespace ktmox::center::scope

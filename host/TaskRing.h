// The producer side of one task's ring: a sealed memfd the host maps and hands
// to the client. The host keeps its own counters and only publishes them: the
// client can write the whole mapping, so nothing the host decides rests on what
// it reads there except the consumer's read index, which is clamped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Acquisition.h"

namespace ktmox::host {

struct RingShape {
    uint32_t entries = 0;
    uint32_t capacity = 0;      // a power of two
    uint32_t blockSamples = 0;  // 1..capacity / 2
    uint64_t periodNs = 0;
    uint32_t board = 0;
    uint32_t task = 0;
};

class TaskRing {
public:
    TaskRing() = default;
    ~TaskRing();
    TaskRing(const TaskRing&) = delete;
    TaskRing& operator=(const TaskRing&) = delete;

    // Makes the memfd (its size sealed), maps it and writes the header. False with
    // the reason when the system refuses.
    bool Create(const RingShape& shape, std::string& error);

    // The memfd, until given away: the caller takes it (and closes it after sending).
    int TakeDescriptor();

    // One sample: into the ring when there is room (true), else counted as an
    // overrun (false). Wakes a sleeping consumer once per block.
    bool Push(int64_t stampNs, uint64_t number, uint64_t failedMask, const uint32_t* results);
    // The task is over: the state is published and the consumer woken for good.
    void End(acq::State state);

    uint64_t Written() const { return written_; }
    uint64_t Overruns() const { return overruns_; }
    const RingShape& Shape() const { return shape_; }

private:
    void Wake();

    RingShape shape_;
    uint32_t sampleSize_ = 0;
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
    uint64_t written_ = 0;
    uint64_t overruns_ = 0;
    uint32_t blockSequence_ = 0;
};

}  // namespace ktmox::host

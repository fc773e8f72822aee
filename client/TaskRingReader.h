// The consumer side of a sampling task's ring (see docs/device-extensions.md,
// CTL_ACQUIRE): maps the memfd the host passed, checks its header against the
// start reply, and hands samples out in blocks, sleeping on the ring's futex
// word in between, so the reader wakes once per block and never per sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktmox::client {

class TaskRingReader {
public:
    TaskRingReader() = default;
    ~TaskRingReader();
    TaskRingReader(const TaskRingReader&) = delete;
    TaskRingReader& operator=(const TaskRingReader&) = delete;

    // Maps the ring (the descriptor stays the caller's) and checks that its header
    // and size are what the start reply said. False when they are not.
    bool Map(int fd, uint32_t entries, uint32_t sampleSize, uint32_t capacity, uint32_t blockSamples);

    enum class Outcome : uint8_t {
        kSamples,   // one or more samples copied out
        kTimedOut,  // none came in time
        kEnded,     // the task has ended and every sample has been read
        kCorrupt,   // the ring's words contradict each other
    };
    // Waits until a block (or maxSamples, if fewer) is there, the task ends, or
    // timeoutNs passes (negative: no limit; 0: no wait), then copies up to
    // maxSamples whole samples (sampleSize bytes each) to out. *got: samples copied.
    Outcome Read(uint8_t* out, size_t maxSamples, int64_t timeoutNs, size_t* got);

    uint64_t Overruns() const;
    uint32_t State() const;
    uint32_t SampleSize() const { return sampleSize_; }

private:
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
    uint32_t entries_ = 0;
    uint32_t sampleSize_ = 0;
    uint32_t capacity_ = 0;
    uint32_t blockSamples_ = 0;
};

}  // namespace ktmox::client

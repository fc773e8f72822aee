// Sampling tasks (CTL_ACQUIRE): the requests' fields and the layout of a task's
// ring, shared by the host (the ring's one producer) and the client libraries
// (its one consumer). Request and reply fields are little-endian like every
// frame; the ring lives in memory both sides map on one machine, so its words
// are in the machine's own order and are reached only through std::atomic_ref.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktmox::acq {

// The first word of every CTL_ACQUIRE input.
enum Op : uint32_t { kOpStart = 1, kOpStop = 2, kOpQuery = 3 };

constexpr uint32_t kMinPeriodUs = 100;
constexpr uint32_t kMaxPeriodUs = 10'000'000;
constexpr uint32_t kMaxEntries = 64;  // one bit each in a sample's failed mask
constexpr uint32_t kMaxTasksPerConnection = 16;
constexpr uint32_t kMaxTasks = 64;
constexpr size_t kMaxRingBytes = 8u << 20;

// Start: u32 op, u32 board, u32 periodUs, u32 blockSamples (0: about 20 ms of
// samples), u32 ringSamples (0: about 1 s, at least 4 blocks), u32 limit (samples
// after which the task ends by itself; 0: until stopped), u32 count, then count
// entries of 12 bytes exactly as in CTL_COMMAND_LIST.
namespace start {
constexpr uint32_t kOp = 0;
constexpr uint32_t kBoard = 4;
constexpr uint32_t kPeriodUs = 8;
constexpr uint32_t kBlockSamples = 12;
constexpr uint32_t kRingSamples = 16;
constexpr uint32_t kLimit = 20;
constexpr uint32_t kCount = 24;
constexpr uint32_t kEntries = 28;
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t InputSize(uint32_t count) { return kEntries + kEntrySize * count; }
// Reply: u32 task id, u32 sample size, u32 capacity, u32 block samples; the ring
// comes as the reply's one descriptor.
constexpr uint32_t kReplyTask = 0;
constexpr uint32_t kReplySampleSize = 4;
constexpr uint32_t kReplyCapacity = 8;
constexpr uint32_t kReplyBlockSamples = 12;
constexpr uint32_t kReplySize = 16;
}  // namespace start

// Stop and query: u32 op, u32 task id. Reply: the task's counters (stop: the final ones).
namespace status {
constexpr uint32_t kOp = 0;
constexpr uint32_t kTask = 4;
constexpr uint32_t kInputSize = 8;
constexpr uint32_t kReplyTaken = 0;     // u64 samples taken
constexpr uint32_t kReplyWritten = 8;   // u64 samples put into the ring
constexpr uint32_t kReplyOverruns = 16; // u64 samples dropped: the ring was full
constexpr uint32_t kReplySkipped = 24;  // u32 periods skipped: the sampler was over 100 ms behind
constexpr uint32_t kReplyState = 28;    // u32 State
constexpr uint32_t kReplySize = 32;
}  // namespace status

enum State : uint32_t {
    kRunning = 0,
    kStopped = 1,       // by a stop request
    kLimitReached = 2,  // its limit of samples was taken
    kClosed = 3,        // its connection ended, or the host stopped
};

// The ring: a header of three cache lines, then capacity samples.
namespace ring {
constexpr uint32_t kMagic = 0x5141544B;  // "KTAQ"
constexpr uint32_t kVersion = 1;
// Written once by the host before the ring is handed over.
constexpr size_t kMagicOffset = 0;         // u32
constexpr size_t kVersionOffset = 4;       // u32
constexpr size_t kEntryCount = 8;          // u32 results per sample
constexpr size_t kSampleSize = 12;         // u32 bytes per sample
constexpr size_t kCapacity = 16;           // u32 samples the ring holds, a power of two
constexpr size_t kBlockSamples = 20;       // u32 samples per wake-up
constexpr size_t kPeriodNs = 24;           // u64
constexpr size_t kBoard = 32;              // u32
constexpr size_t kTask = 36;               // u32
// Written by the host only.
constexpr size_t kWritten = 64;            // u64 samples published; sample k is at slot k % capacity
constexpr size_t kOverruns = 72;           // u64 samples dropped because the ring was full
constexpr size_t kBlockSequence = 80;      // u32 futex word: +1 per block published and at the end
constexpr size_t kState = 84;              // u32 State
// Written by the client only.
constexpr size_t kRead = 128;              // u64 samples consumed
constexpr size_t kSleeping = 136;          // u32 1 while the consumer sleeps on the block sequence
constexpr size_t kSamples = 192;

// A sample: u64 CLOCK_MONOTONIC stamp in ns (taken before its first entry), u64
// its number (0, 1, ... counting dropped ones), u64 failed mask (bit n: entry n
// failed, its result is 0), then one u32 result per entry; padded to 8 bytes.
constexpr size_t kStamp = 0;
constexpr size_t kNumber = 8;
constexpr size_t kFailedMask = 16;
constexpr size_t kResults = 24;
constexpr uint32_t SampleSize(uint32_t entries) { return (static_cast<uint32_t>(kResults) + 4 * entries + 7) & ~7u; }
constexpr size_t RingBytes(uint32_t entries, uint32_t capacity) {
    return kSamples + static_cast<size_t>(SampleSize(entries)) * capacity;
}
}  // namespace ring

}  // namespace ktmox::acq

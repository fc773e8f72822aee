#include "TaskRingReader.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "Acquisition.h"
#include "SharedWords.h"

namespace ktmox::client {

namespace r = acq::ring;
using shared::Word;

TaskRingReader::~TaskRingReader() {
    if (base_ != nullptr) munmap(base_, bytes_);
}

bool TaskRingReader::Map(int fd, uint32_t entries, uint32_t sampleSize, uint32_t capacity, uint32_t blockSamples) {
    if (entries == 0 || entries > acq::kMaxEntries || sampleSize != r::SampleSize(entries) || capacity == 0 ||
        (capacity & (capacity - 1)) != 0 || blockSamples == 0 || blockSamples > capacity) {
        return false;
    }
    const size_t bytes = r::RingBytes(entries, capacity);
    struct stat info {};
    if (fstat(fd, &info) != 0 || static_cast<size_t>(info.st_size) != bytes) return false;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return false;
    // A forked child has no task of its own to read.
    madvise(mapped, bytes, MADV_DONTFORK);
    base_ = static_cast<uint8_t*>(mapped);
    bytes_ = bytes;
    const bool matches = Word<uint32_t>(base_, r::kMagicOffset).load(std::memory_order_acquire) == r::kMagic &&
                         Word<uint32_t>(base_, r::kVersionOffset).load() == r::kVersion &&
                         Word<uint32_t>(base_, r::kEntryCount).load() == entries &&
                         Word<uint32_t>(base_, r::kSampleSize).load() == sampleSize &&
                         Word<uint32_t>(base_, r::kCapacity).load() == capacity &&
                         Word<uint32_t>(base_, r::kBlockSamples).load() == blockSamples;
    if (!matches) {
        munmap(base_, bytes_);
        base_ = nullptr;
        return false;
    }
    entries_ = entries;
    sampleSize_ = sampleSize;
    capacity_ = capacity;
    blockSamples_ = blockSamples;
    return true;
}

TaskRingReader::Outcome TaskRingReader::Read(uint8_t* out, size_t maxSamples, int64_t timeoutNs, size_t* got) {
    *got = 0;
    if (base_ == nullptr || maxSamples == 0) return Outcome::kCorrupt;
    const uint64_t read = Word<uint64_t>(base_, r::kRead).load(std::memory_order_relaxed);
    const uint64_t wanted = std::min<uint64_t>(maxSamples, blockSamples_);
    const int64_t deadline = timeoutNs > 0 ? shared::MonotonicNs() + timeoutNs : 0;
    auto available = [&](uint64_t& count) {
        const uint64_t written = Word<uint64_t>(base_, r::kWritten).load(std::memory_order_acquire);
        if (written < read || written - read > capacity_) return false;
        count = written - read;
        return true;
    };
    uint64_t count = 0;
    for (;;) {
        const uint32_t sequence = Word<uint32_t>(base_, r::kBlockSequence).load(std::memory_order_seq_cst);
        if (!available(count)) return Outcome::kCorrupt;
        const bool ended = Word<uint32_t>(base_, r::kState).load(std::memory_order_seq_cst) != acq::kRunning;
        if (count >= wanted || ended) {
            if (ended && !available(count)) return Outcome::kCorrupt;  // samples published before the end
            break;
        }
        int64_t left = -1;
        if (timeoutNs == 0) break;
        if (timeoutNs > 0) {
            left = deadline - shared::MonotonicNs();
            if (left <= 0) break;
        }
        // Said before looking again: the host, having moved the sequence, then sees it and wakes us.
        Word<uint32_t>(base_, r::kSleeping).store(1, std::memory_order_seq_cst);
        if (!available(count)) return Outcome::kCorrupt;
        if (count < wanted && Word<uint32_t>(base_, r::kState).load(std::memory_order_seq_cst) == acq::kRunning)
            shared::FutexWait(base_, r::kBlockSequence, sequence, left);
        Word<uint32_t>(base_, r::kSleeping).store(0, std::memory_order_seq_cst);
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, maxSamples));
    for (size_t i = 0; i < n; ++i) {
        const size_t slot = static_cast<size_t>((read + i) & (capacity_ - 1));
        std::memcpy(out + static_cast<size_t>(sampleSize_) * i, base_ + r::kSamples + static_cast<size_t>(sampleSize_) * slot,
                    sampleSize_);
    }
    // Published after the copy: the host may reuse those slots from here on.
    Word<uint64_t>(base_, r::kRead).store(read + n, std::memory_order_release);
    *got = n;
    if (n > 0) return Outcome::kSamples;
    return State() != acq::kRunning ? Outcome::kEnded : Outcome::kTimedOut;
}

uint64_t TaskRingReader::Overruns() const {
    return base_ != nullptr ? Word<uint64_t>(base_, r::kOverruns).load(std::memory_order_acquire) : 0;
}

uint32_t TaskRingReader::State() const {
    return base_ != nullptr ? Word<uint32_t>(base_, r::kState).load(std::memory_order_acquire) : acq::kClosed;
}

}  // namespace ktmox::client

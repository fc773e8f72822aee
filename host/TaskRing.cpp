#include "TaskRing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SharedWords.h"

namespace ktmox::host {

namespace {

using shared::Word;

}  // namespace

TaskRing::~TaskRing() {
    if (base_ != nullptr) munmap(base_, bytes_);
    if (fd_ >= 0) close(fd_);
}

bool TaskRing::Create(const RingShape& shape, std::string& error) {
    shape_ = shape;
    sampleSize_ = acq::ring::SampleSize(shape.entries);
    bytes_ = acq::ring::RingBytes(shape.entries, shape.capacity);
    fd_ = memfd_create("ktmoxpci-task", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0) {
        error = std::string("memfd_create: ") + std::strerror(errno);
        return false;
    }
    // The client must not shrink the file under the host's mapping (a SIGBUS in the host).
    if (ftruncate(fd_, static_cast<off_t>(bytes_)) != 0 ||
        fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        error = std::string("ring: ") + std::strerror(errno);
        return false;
    }
    void* mapped = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) {
        error = std::string("mmap: ") + std::strerror(errno);
        return false;
    }
    base_ = static_cast<uint8_t*>(mapped);
    namespace r = acq::ring;
    Word<uint32_t>(base_, r::kVersionOffset).store(r::kVersion, std::memory_order_relaxed);
    Word<uint32_t>(base_, r::kEntryCount).store(shape.entries, std::memory_order_relaxed);
    Word<uint32_t>(base_, r::kSampleSize).store(sampleSize_, std::memory_order_relaxed);
    Word<uint32_t>(base_, r::kCapacity).store(shape.capacity, std::memory_order_relaxed);
    Word<uint32_t>(base_, r::kBlockSamples).store(shape.blockSamples, std::memory_order_relaxed);
    Word<uint64_t>(base_, r::kPeriodNs).store(shape.periodNs, std::memory_order_relaxed);
    Word<uint32_t>(base_, r::kBoard).store(shape.board, std::memory_order_relaxed);
    Word<uint32_t>(base_, r::kTask).store(shape.task, std::memory_order_relaxed);
    Word<uint32_t>(base_, r::kState).store(acq::kRunning, std::memory_order_relaxed);
    // Last: a header with the magic is complete.
    Word<uint32_t>(base_, r::kMagicOffset).store(r::kMagic, std::memory_order_release);
    return true;
}

int TaskRing::TakeDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool TaskRing::Push(int64_t stampNs, uint64_t number, uint64_t failedMask, const uint32_t* results) {
    namespace r = acq::ring;
    const uint64_t read = Word<uint64_t>(base_, r::kRead).load(std::memory_order_acquire);
    // A read index ahead of what was written is the client's own damage: its ring is full.
    const uint64_t used = read > written_ ? shape_.capacity : written_ - read;
    if (used >= shape_.capacity) {
        ++overruns_;
        Word<uint64_t>(base_, r::kOverruns).store(overruns_, std::memory_order_release);
        return false;
    }
    uint8_t* sample = base_ + r::kSamples + static_cast<size_t>(sampleSize_) * (written_ & (shape_.capacity - 1));
    std::memcpy(sample + r::kStamp, &stampNs, sizeof stampNs);
    std::memcpy(sample + r::kNumber, &number, sizeof number);
    std::memcpy(sample + r::kFailedMask, &failedMask, sizeof failedMask);
    std::memcpy(sample + r::kResults, results, 4u * shape_.entries);
    ++written_;
    Word<uint64_t>(base_, r::kWritten).store(written_, std::memory_order_release);
    if (written_ % shape_.blockSamples == 0) Wake();
    return true;
}

// The block sequence moves before the sleeping flag is read, and the consumer sets
// the flag before it looks at the written index: one of the two sees the other
// (both sequentially consistent), so no block is left unannounced.
void TaskRing::Wake() {
    namespace r = acq::ring;
    Word<uint32_t>(base_, r::kBlockSequence).store(++blockSequence_, std::memory_order_seq_cst);
    if (Word<uint32_t>(base_, r::kSleeping).load(std::memory_order_seq_cst) != 0)
        shared::FutexWakeAll(base_, r::kBlockSequence);
}

void TaskRing::End(acq::State state) {
    namespace r = acq::ring;
    if (base_ == nullptr) return;
    Word<uint32_t>(base_, r::kState).store(state, std::memory_order_seq_cst);
    Word<uint32_t>(base_, r::kBlockSequence).store(++blockSequence_, std::memory_order_seq_cst);
    shared::FutexWakeAll(base_, r::kBlockSequence);
}

}  // namespace ktmox::host

/*
 * Passes requests and replies through shared memory, where a changed sequence number announces new
 * data. After a successful Create, one thread repeats Wait, Take and Reply; these use base_
 * unchecked. Poke may come from another thread, hence the atomic poked_, while lastTaken_ and
 * lastRing_ belong to the waiting thread alone. Both directions sleep on a futex over the sequence
 * word they wait for.
 */
#include "HostSlot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "RequestSlot.h"

namespace ktmox::host {

namespace slot = proto::slot;

namespace {

// A spin for ever still ends now and then, for the socket.
constexpr int64_t kEndlessSpinCheckNs = 1000000;

}  // namespace

HostSlot::~HostSlot() {
    if (base_ != nullptr) munmap(base_, slot::kSlotSize);
}

// Sealed against shrinking and growing (a client that truncated the file would
// make the host's next access fault), and against further seals.
int HostSlot::Create() {
    const int fd = memfd_create("ktmoxpci-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    void* base = MAP_FAILED;
    if (ftruncate(fd, slot::kSlotSize) == 0) {
        base = mmap(nullptr, slot::kSlotSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (base == MAP_FAILED || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        const int error = errno;
        if (base != MAP_FAILED) munmap(base, slot::kSlotSize);
        close(fd);
        errno = error;
        return -1;
    }
    base_ = static_cast<uint8_t*>(base);
    slot::Word(base_, slot::kSizeOffset).store(static_cast<uint32_t>(slot::kSlotSize));
    slot::Word(base_, slot::kHostCpuOffset).store(slot::PinnedCpu());
    slot::Word(base_, slot::kVersionOffset).store(slot::kLayoutVersion);
    // Stored last with release order: a reader that loads the magic with acquire order also sees
    // the fields above.
    slot::Word(base_, slot::kMagicOffset).store(slot::kMagic, std::memory_order_release);
    return fd;
}

bool HostSlot::Posted() const {
    // Tests for a difference, not for greater, so the step from 0xffffffff to 0 still counts as a
    // new request.
    return slot::Word(base_, slot::kRequestSeqOffset).load(std::memory_order_acquire) != lastTaken_;
}

void HostSlot::Poke() {
    poked_.store(true);
    slot::FutexWake(base_, slot::kRequestSeqOffset);
}

bool HostSlot::Rang() {
    if (poked_.exchange(false)) return true;
    const uint32_t ring = slot::Word(base_, slot::kSocketRingOffset).load(std::memory_order_acquire);
    if (ring == lastRing_) return false;
    lastRing_ = ring;
    return true;
}

HostSlot::Wake HostSlot::Wait(int64_t spinUs, int64_t sliceNs) {
    if (Posted()) return Wake::kRequest;
    // On a shared CPU a bounded spin would only hold up the client that is to post. An endless
    // spin (-1) is kept.
    if (spinUs > 0 && slot::SharingOneCpu(base_)) spinUs = 0;
    if (spinUs != 0) {
        const int64_t end = slot::NowNs() + (spinUs < 0 ? kEndlessSpinCheckNs : spinUs * 1000);
        do {
            for (int i = 0; i < slot::kProbesPerClockRead; ++i) {
                if (Posted()) return Wake::kRequest;
                slot::CpuRelax();
            }
            if (Rang()) return Wake::kSocket;
        } while (slot::NowNs() < end);
        if (spinUs < 0) return Wake::kSocket;
    }
    // Says that it sleeps before it looks a last time: a client that posts after
    // that look sees the flag and wakes it (both are sequentially consistent).
    auto sleeps = slot::Word(base_, slot::kHostSleepsOffset);
    sleeps.store(1);
    if (Posted()) {
        sleeps.store(0);
        return Wake::kRequest;
    }
    // The futex sleeps only while the word still equals lastTaken_, so a request posted since the
    // check returns at once. A poke does not change that word; the slice limits how long one can
    // go unnoticed.
    if (!Rang()) slot::FutexWait(base_, slot::kRequestSeqOffset, lastTaken_, sliceNs);
    sleeps.store(0);
    return Posted() ? Wake::kRequest : Wake::kSocket;
}

size_t HostSlot::Take(uint8_t* buffer, size_t bufferSize, uint32_t* sequence) {
    *sequence = slot::Word(base_, slot::kRequestSeqOffset).load(std::memory_order_acquire);
    const uint32_t written = slot::Word(base_, slot::kRequestAreaOffset).load(std::memory_order_relaxed);
    // The extra byte keeps an oversized request recognizable: its length comes out as
    // kMaxRequestSize + 1 if the buffer has room.
    const size_t length = std::min<size_t>({written, bufferSize, proto::kMaxRequestSize + 1});
    std::memcpy(buffer, base_ + slot::kRequestAreaOffset + 4, length);
    lastTaken_ = *sequence;
    slot::Word(base_, slot::kTakenSeqOffset).store(*sequence, std::memory_order_release);
    return length;
}

void HostSlot::Reply(uint32_t sequence, const uint8_t* reply, size_t length) {
    slot::Word(base_, slot::kReplyAreaOffset).store(static_cast<uint32_t>(length), std::memory_order_relaxed);
    std::memcpy(base_ + slot::kReplyAreaOffset + 4, reply, length);
    // Published after length and body. This store and the load below are sequentially consistent,
    // the mirror of Wait, so a client that sets its flag and then looks again is not missed.
    slot::Word(base_, slot::kReplySeqOffset).store(sequence);
    if (slot::Word(base_, slot::kClientSleepsOffset).load() != 0) {
        slot::FutexWake(base_, slot::kReplySeqOffset);
    }
}

}  // namespace ktmox::host

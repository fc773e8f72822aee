#include "ClientSlot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "DebugLog.h"
#include "RequestSlot.h"

namespace ktmox::client {

namespace slot = proto::slot;

namespace {

// A sleeping client looks at its socket at least this often: a host that died
// is noticed within it, not only at the time-out.
constexpr int64_t kSleepSliceNs = 10'000'000;
constexpr int64_t kMaxSpinUs = 1'000'000;
// While the host has not taken the previous request (it was late), the client
// looks again at this pace.
constexpr int64_t kTakenPollNs = 20'000;
// A client that spins long looks at its socket this often.
constexpr int64_t kSpinSocketLookNs = 1'000'000;

bool SocketEnded(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

bool ClientSlot::Map(int fd) {
    Unmap();
    struct stat st {};
    const int seals = fcntl(fd, F_GET_SEALS);
    const int needed = F_SEAL_SHRINK | F_SEAL_GROW;
    // Unsealed, the host could shrink the file under the mapping and make the
    // client fault; the host is trusted, but a stale or foreign descriptor is not.
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != slot::kSlotSize || seals < 0 ||
        (seals & needed) != needed) {
        close(fd);
        return false;
    }
    void* base = mmap(nullptr, slot::kSlotSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (base == MAP_FAILED) return false;
    if (madvise(base, slot::kSlotSize, MADV_DONTFORK) != 0) {
        munmap(base, slot::kSlotSize);
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(base);
    if (slot::Word(bytes, slot::kMagicOffset).load(std::memory_order_acquire) != slot::kMagic ||
        slot::Word(bytes, slot::kVersionOffset).load() != slot::kLayoutVersion) {
        munmap(base, slot::kSlotSize);
        return false;
    }
    base_ = bytes;
    sequence_ = slot::Word(base_, slot::kRequestSeqOffset).load();
    slot::Word(base_, slot::kClientCpuOffset).store(slot::PinnedCpu());
    return true;
}

void ClientSlot::Unmap() {
    if (base_ != nullptr) munmap(base_, slot::kSlotSize);
    base_ = nullptr;
}

void ClientSlot::RingForSocket() {
    slot::Word(base_, slot::kSocketRingOffset).fetch_add(1);
    if (slot::Word(base_, slot::kHostSleepsOffset).load() != 0) slot::FutexWake(base_, slot::kRequestSeqOffset);
}

ClientSlot::Outcome ClientSlot::Exchange(const uint8_t* frame, size_t frameSize, uint8_t* reply, size_t replySize,
                                         size_t* replyLength, int socketFd, uint64_t timeoutUs, int64_t spinUs) {
    const int64_t start = slot::NowNs();
    if (spinUs > 0 && slot::SharingOneCpu(base_)) spinUs = 0;
    const int64_t deadline = timeoutUs == 0 ? INT64_MAX : start + static_cast<int64_t>(timeoutUs) * 1000;

    // The area is free once the host copied the last request out; it is late
    // only after a time-out.
    while (slot::Word(base_, slot::kTakenSeqOffset).load(std::memory_order_acquire) != sequence_) {
        if (SocketEnded(socketFd)) return Outcome::kNeverTaken;
        if (slot::NowNs() >= deadline) return Outcome::kTimedOut;
        const timespec pause{0, kTakenPollNs};
        nanosleep(&pause, nullptr);
    }

    const uint32_t sequence = sequence_ + 1;
    slot::Word(base_, slot::kRequestAreaOffset).store(static_cast<uint32_t>(frameSize), std::memory_order_relaxed);
    std::memcpy(base_ + slot::kRequestAreaOffset + 4, frame, frameSize);
    slot::Word(base_, slot::kRequestSeqOffset).store(sequence);
    sequence_ = sequence;
    // A host that slept is woken, and the scheduler tends to run it on the
    // waker's CPU: a client spinning there would only keep it off. It sleeps at
    // once instead; it spins only while the host is awake and spinning itself.
    if (slot::Word(base_, slot::kHostSleepsOffset).load() != 0) {
        slot::FutexWake(base_, slot::kRequestSeqOffset);
        spinUs = 0;
    }

    auto replied = [&] { return slot::Word(base_, slot::kReplySeqOffset).load(std::memory_order_acquire) == sequence; };
    bool done = false;
    if (spinUs != 0) {
        const int64_t spinEnd = spinUs < 0 ? deadline : start + spinUs * 1000;
        int64_t nextLook = start + kSpinSocketLookNs;
        int64_t now = start;
        do {
            for (int i = 0; i < slot::kProbesPerClockRead && !done; ++i) {
                done = replied();
                if (!done) slot::CpuRelax();
            }
            now = slot::NowNs();
            if (!done && now >= nextLook) {  // a long spin still notices a host that died
                if (SocketEnded(socketFd)) {
                    const bool taken = slot::Word(base_, slot::kTakenSeqOffset).load() == sequence;
                    return taken ? Outcome::kHostGone : Outcome::kNeverTaken;
                }
                nextLook = now + kSpinSocketLookNs;
            }
        } while (!done && now < spinEnd);
    }
    auto sleeps = slot::Word(base_, slot::kClientSleepsOffset);
    while (!done) {
        const int64_t now = slot::NowNs();
        if (now >= deadline) return Outcome::kTimedOut;
        // Says that it sleeps before the last look: a host that replies after that
        // look sees the flag and wakes it.
        sleeps.store(1);
        const uint32_t seen = slot::Word(base_, slot::kReplySeqOffset).load();
        if (seen == sequence) {
            done = true;
        } else {
            const int64_t left = deadline - now;
            slot::FutexWait(base_, slot::kReplySeqOffset, seen, left < kSleepSliceNs ? left : kSleepSliceNs);
            done = replied();
        }
        sleeps.store(0);
        if (!done && SocketEnded(socketFd)) {
            const bool taken = slot::Word(base_, slot::kTakenSeqOffset).load() == sequence;
            return taken ? Outcome::kHostGone : Outcome::kNeverTaken;
        }
    }
    const uint32_t length = slot::Word(base_, slot::kReplyAreaOffset).load(std::memory_order_relaxed);
    const size_t n = length < replySize ? length : replySize;
    std::memcpy(reply, base_ + slot::kReplyAreaOffset + 4, n);
    *replyLength = length;
    return Outcome::kReplied;
}

int64_t ClientSpinUs() {
    const char* text = secure_getenv(slot::kSpinEnvironmentVariable);
    if (text == nullptr || *text == '\0') return slot::kDefaultClientSpinUs;
    char* end = nullptr;
    const long long us = std::strtoll(text, &end, 10);
    if (*end != '\0' || us < -1 || us > kMaxSpinUs) {
        DebugLine("%s=%s: not -1, 0 or microseconds up to %lld; using %lld", slot::kSpinEnvironmentVariable, text,
                  static_cast<long long>(kMaxSpinUs), static_cast<long long>(slot::kDefaultClientSpinUs));
        return slot::kDefaultClientSpinUs;
    }
    return us;
}

bool SlotWanted() {
    const char* text = secure_getenv(slot::kSlotEnvironmentVariable);
    return text == nullptr || std::strcmp(text, "0") != 0;
}

}  // namespace ktmox::client

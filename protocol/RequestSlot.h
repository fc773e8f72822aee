// The request slot: a shared-memory fast path beside the device socket. After
// CTL_OPEN_SLOT the host passes a sealed memfd private to the connection; both
// sides map it and hand one request and its reply to each other through it, by
// sequence words, with no system call in the steady state:
//   client: writes the request frame, stores requestSeq = n (release) and wakes
//           the host (a futex wake on requestSeq) only when it says it sleeps;
//   host:   sees requestSeq change (acquire), copies the request out, stores
//           takenSeq = n, serves it exactly as a socket frame, writes the reply
//           frame, stores replySeq = n (release) and wakes the client only when
//           it says it sleeps.
// The areas carry exactly the socket's frames (DeviceProtocol.h). A reply whose
// sequence is not the client's latest request is a late one: it is dropped and
// the connection stays. Each side spins for a bounded time, then sleeps on a
// futex with a time-out.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "DeviceProtocol.h"

namespace ktmox::proto::slot {

constexpr uint32_t kMagic = 0x4B534C54;  // "TLSK" in memory: a ktmox request slot
constexpr uint32_t kLayoutVersion = 1;

// Byte offsets in the memfd. The words each side writes sit on cache lines of
// their own, so that a spinning reader does not slow down the writer.
constexpr size_t kMagicOffset = 0;
constexpr size_t kVersionOffset = 4;
constexpr size_t kSizeOffset = 8;
// Written by the client.
constexpr size_t kRequestSeqOffset = 64;
// requestSeq is also the host's futex word. socketRing: bumped when the client
// sends a frame on the socket instead (one that carries a descriptor back), so
// that a host waiting on the slot looks at the socket at once.
constexpr size_t kSocketRingOffset = 68;
constexpr size_t kClientSleepsOffset = 72;  // 1 while the client sleeps on replySeq
constexpr size_t kClientCpuOffset = 76;     // 1 + the one CPU the client may run on, 0 when more
// Written by the host.
constexpr size_t kTakenSeqOffset = 128;     // the last request the host copied out
constexpr size_t kReplySeqOffset = 132;     // the client's futex word
constexpr size_t kHostSleepsOffset = 136;   // 1 while the host sleeps on requestSeq
constexpr size_t kHostCpuOffset = 140;      // 1 + the one CPU the host's thread may run on, 0 when more
// Each area: u32 frame length, then the frame.
constexpr size_t kRequestAreaOffset = 256;
constexpr size_t kReplyAreaOffset = kRequestAreaOffset + 4 + kMaxRequestSize + 64 - (4 + kMaxRequestSize) % 64;
constexpr size_t kSlotSize = 3 * 4096;
static_assert(kReplyAreaOffset + 4 + kMaxReplySize <= kSlotSize);

// CTL_OPEN_SLOT's output: u32 layout version, u32 size of the memfd.
constexpr uint32_t kOpenSlotReplySize = 8;

// Default spin windows (microseconds) before a side sleeps; see the README.
constexpr int64_t kDefaultHostSpinUs = 50;
constexpr int64_t kDefaultClientSpinUs = 20;
constexpr const char* kSlotEnvironmentVariable = "KTMOXPCI_SLOT";
constexpr const char* kSpinEnvironmentVariable = "KTMOXPCI_SPIN_US";

// A word of the mapping, accessed atomically (the other side is another process).
inline std::atomic_ref<uint32_t> Word(uint8_t* base, size_t offset) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + offset));
}

// Futex calls on a word of a shared mapping (not FUTEX_PRIVATE: two processes).
// Wait returns when the word is no longer `expected`, on a wake, a signal or
// after timeoutNs (<= 0: no limit).
inline void FutexWait(uint8_t* base, size_t offset, uint32_t expected, int64_t timeoutNs) {
    timespec limit{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(base + offset), FUTEX_WAIT, expected,
            timeoutNs > 0 ? &limit : nullptr, nullptr, 0);
}
inline void FutexWake(uint8_t* base, size_t offset) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(base + offset), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

inline int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// 1 + the one CPU the calling thread may run on, 0 when it may run on more. Two
// sides pinned to the same CPU never spin: the spinner would keep the other off.
inline uint32_t PinnedCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) return static_cast<uint32_t>(cpu) + 1;
    }
    return 0;
}
inline bool SharingOneCpu(uint8_t* base) {
    const uint32_t host = Word(base, kHostCpuOffset).load(std::memory_order_relaxed);
    return host != 0 && host == Word(base, kClientCpuOffset).load(std::memory_order_relaxed);
}

// Probes of a spin loop between two looks at the clock.
constexpr int kProbesPerClockRead = 64;

// One pause of a spin loop: tells the core that this is a spin.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace ktmox::proto::slot

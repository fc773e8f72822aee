// Words of a memory area that two processes map (a task's ring): atomic access
// through std::atomic_ref, and the futex calls that sleep on and wake such a word
// across processes (not FUTEX_PRIVATE: the mapping is shared).
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace ktmox::shared {

template <typename T>
std::atomic_ref<T> Word(uint8_t* base, size_t offset) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// Sleeps while *word == expected, at most timeoutNs (negative: no limit). Answers
// false on a time-out; a wake-up, a changed word or a signal answer true (the
// caller checks again what it waits for).
inline bool FutexWait(uint8_t* base, size_t offset, uint32_t expected, int64_t timeoutNs) {
    timespec limit{};
    if (timeoutNs >= 0) {
        limit.tv_sec = static_cast<time_t>(timeoutNs / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(timeoutNs % 1'000'000'000);
    }
    const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(base + offset), FUTEX_WAIT, expected,
                           timeoutNs >= 0 ? &limit : nullptr, nullptr, 0);
    return !(r != 0 && errno == ETIMEDOUT);
}

inline void FutexWakeAll(uint8_t* base, size_t offset) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(base + offset), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

inline int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace ktmox::shared

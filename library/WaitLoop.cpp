// Busy-wait calibration: how many passes of a counting loop take one millisecond.
#include "WaitLoop.h"

#include <time.h>

#include <atomic>

#include "KtMoxPci.h"
#include "LibraryState.h"

using namespace ktmox::lib;

namespace ktmox::lib {

namespace {

constexpr int kModeCachedPlain = 100;
constexpr int kModeCachedPort = 101;
constexpr int kModeMeasurePlain = 0;
constexpr int32_t kPasses = 10000;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

class MonotonicCounter : public HighResolutionCounter {
public:
    int64_t Frequency() override { return kNanosecondsPerSecond; }
    int64_t Read() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
    }
};

MonotonicCounter g_monotonic;
std::atomic<HighResolutionCounter*> g_counter{nullptr};

HighResolutionCounter& Counter() {
    HighResolutionCounter* counter = g_counter.load();
    return counter != nullptr ? *counter : g_monotonic;
}

int32_t MeasurePlainLoop() {
    HighResolutionCounter& counter = Counter();
    const int64_t frequency = counter.Frequency();
    const int64_t t0 = counter.Read();
    // The counter and the bound live in memory and every pass reads and writes them
    // again, so the compiler can neither shorten nor remove the loop.
    volatile int32_t pass = 0;
    volatile int32_t bound = kPasses;
    while (pass < bound) {
        pass = pass + 1;
    }
    const int64_t t1 = counter.Read();
    return LoopsPerMillisecond(kPasses, t1 - t0, frequency);
}

}  // namespace

void SetHighResolutionCounter(HighResolutionCounter* counter) { g_counter.store(counter); }

int32_t LoopsPerMillisecond(int32_t passes, int64_t elapsed, int64_t frequency) {
    if (elapsed <= 0 || frequency <= 0) {
        return 0;
    }
    const double milliseconds = static_cast<double>(elapsed) / static_cast<double>(frequency) * 1000.0;
    const double loops = static_cast<double>(passes) / milliseconds;
    // A counter far faster than the loop would overflow the figure; keep it in range.
    if (loops >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(loops);
}

}  // namespace ktmox::lib

extern "C" int32_t GetWait1msLoops(int mode, int /*port*/) {
    switch (mode) {
        case kModeCachedPlain:
            return g_plainLoopsPerMs.load(std::memory_order_relaxed);
        case kModeCachedPort:
            return g_portLoopsPerMs.load(std::memory_order_relaxed);
        case kModeMeasurePlain: {
            const int32_t loops = MeasurePlainLoop();
            g_plainLoopsPerMs.store(loops, std::memory_order_relaxed);
            return loops;
        }
        default:
            // A process here has no direct port access, and reading a port number
            // given by the caller could touch another device: nothing is measured.
            g_portLoopsPerMs.store(0, std::memory_order_relaxed);
            return 0;
    }
}

// The sampling loop. With a source that streams, the host times the samples and
// the loop only takes over each block as it comes (a few wake-ups a second);
// otherwise one sample at a time: wait for the sample's time on an absolute
// schedule, read every selected signal in one request, hand the sample over.
// While the host is away (or the board is refused) it tries again at a modest
// rate and starts a new schedule when readings come back.
//
// What the window asks (SamplerControl) and what it is told (SamplerStatus) are
// atomics: the window writes and reads them without waiting for the sampler.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "SampleRing.h"
#include "SampleSource.h"
#include "ScopeClock.h"

namespace ktmox::center::scope {

constexpr int64_t kNsPerSecond = 1000000000;
// Retry period while the host is away: libktmox reconnects at most every 100 ms.
constexpr int64_t kRetryNs = 200000000;
// How often a paused sampler looks for its resumption.
constexpr int64_t kPausedPollNs = 20000000;
// The longest single sleep: a stop never waits longer than this for a long pause.
constexpr int64_t kStopSliceNs = 50000000;

struct SamplerControl {
    std::atomic<int32_t> board{0};
    std::atomic<SignalMask> chosen{0};
    std::atomic<int32_t> rateHz{100};
    std::atomic<bool> paused{false};
    std::atomic<bool> stop{false};
};

enum class SamplerState : uint8_t {
    Starting,  // no reading yet
    Running,
    Paused,    // paused by the user
    HostAway,  // the host is not answering; retrying
    Failing,   // readings refused as a whole (e.g. the board is absent); retrying
};

struct SamplerStatus {
    std::atomic<SamplerState> state{SamplerState::Starting};
    std::atomic<int> error{0};             // the cause of HostAway and Failing
    std::atomic<uint32_t> presentBoards{0};
    std::atomic<uint64_t> samples{0};
    std::atomic<uint64_t> missed{0};       // sample times passed over because a reading ran late
    std::atomic<uint64_t> failedReadings{0};
    std::atomic<int> readingError{0};      // the error of the last failed reading
};

class Sampler {
public:
    Sampler(ScopeClock& clock, SampleSource& source, SampleRing& ring, const SamplerControl& control,
            SamplerStatus& status, int64_t epochNs);

    // Waits for the next sample time (or the next retry, or the next look at a
    // pause) and takes at most one sample.
    void Step();

private:
    void StepStream();
    void Fail(const SampleRead& read);
    // Sleeps until deadline, in slices that let a stop through.
    void WaitUntil(int64_t deadline);

    ScopeClock& clock_;
    SampleSource& source_;
    SampleRing& ring_;
    const SamplerControl& control_;
    SamplerStatus& status_;
    int64_t epochNs_;

    bool scheduled_ = false;  // next_ is on a running schedule
    int64_t next_ = 0;
    int32_t rateHz_ = 0;
    bool gap_ = true;         // no sample since the last time without sampling
    std::vector<TimedSample> streamed_;
};

}  // namespace ktmox::center::scope

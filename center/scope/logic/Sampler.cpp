/*
 * Carries samples from the source to the ring, one step per call, while it follows the window's
 * requests and reports state and counters back. A step polls a pause, takes a block from a
 * streaming source, or waits for its time on the schedule and makes one reading. Failed requests
 * go through Fail, which drops the schedule and waits before the next step tries again. gap_
 * carries a pause or failure over to the next sample pushed, so the ring's reader can tell that
 * time passed unsampled.
 */
#include "Sampler.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace ktmox::center::scope {

Sampler::Sampler(ScopeClock& clock, SampleSource& source, SampleRing& ring, const SamplerControl& control,
                 SamplerStatus& status, int64_t epochNs)
    : clock_(clock), source_(source), ring_(ring), control_(control), status_(status), epochNs_(epochNs) {}

void Sampler::Step() {
    if (control_.paused.load(std::memory_order_relaxed)) {
        status_.state.store(SamplerState::Paused, std::memory_order_relaxed);
        // Without this, the first step after the pause would count the whole pause as missed
        // sample times.
        scheduled_ = false;
        gap_ = true;
        source_.StopStream();
        WaitUntil(clock_.Now() + kPausedPollNs);
        return;
    }
    if (source_.Streams()) {
        StepStream();
        return;
    }

    const int32_t rate = control_.rateHz.load(std::memory_order_relaxed);
    const int64_t period = kNsPerSecond / (rate > 0 ? rate : 1);
    if (!scheduled_ || rate != rateHz_) {
        next_ = clock_.Now();
        scheduled_ = true;
        rateHz_ = rate;
    } else {
        next_ += period;
        // A reading that ran late passes over the sample times it missed rather
        // than taking them in a burst.
        const int64_t late = clock_.Now() - next_;
        if (late > period) {
            // With a 10 ms period and a step 35 ms late, 3 times are passed over and next_ moves
            // on by 30 ms. It still lies 5 ms back, so the reading follows at once and the
            // schedule keeps its old grid.
            const int64_t skipped = late / period;
            next_ += skipped * period;
            status_.missed.fetch_add(static_cast<uint64_t>(skipped), std::memory_order_relaxed);
        }
    }
    WaitUntil(next_);
    // A stop cuts the wait short, so the sample's time may not have come yet.
    if (control_.stop.load(std::memory_order_relaxed)) return;

    Sample sample;
    sample.timeNs = clock_.Now() - epochNs_;
    sample.board = control_.board.load(std::memory_order_relaxed);
    const SignalMask chosen = control_.chosen.load(std::memory_order_relaxed);
    const SampleRead read = source_.Read(sample.board, chosen, sample.value);
    status_.presentBoards.store(source_.PresentBoards(), std::memory_order_relaxed);
    if (read.error != 0) {
        Fail(read);
        return;
    }
    status_.error.store(0, std::memory_order_relaxed);
    // Stored after the error and with release order: a reader that loads this state with acquire
    // also sees that error.
    status_.state.store(SamplerState::Running, std::memory_order_release);
    if (chosen == 0) return;

    sample.valid = chosen & ~read.failed;
    sample.gapBefore = gap_;
    gap_ = false;
    ring_.Push(sample);
    status_.samples.fetch_add(1, std::memory_order_relaxed);
    if (read.failed != 0) {
        status_.failedReadings.fetch_add(static_cast<uint64_t>(std::popcount(read.failed)), std::memory_order_relaxed);
        status_.readingError.store(read.readingError, std::memory_order_relaxed);
    }
}

void Sampler::StepStream() {
    const int32_t board = control_.board.load(std::memory_order_relaxed);
    const SignalMask chosen = control_.chosen.load(std::memory_order_relaxed);
    const int32_t rate = control_.rateHz.load(std::memory_order_relaxed);
    streamed_.clear();
    SampleRead read;
    if (chosen == 0) {
        source_.StopStream();
        float unused[kSignals];
        read = source_.Read(board, 0, unused);  // opens the device, so the state says whether it answers
    } else {
        // The wait is limited to one stop slice because WaitUntil's checks of stop do not run
        // inside the source.
        read = source_.ReadStream(board, chosen, rate > 0 ? rate : 1, kStopSliceNs, streamed_);
    }
    status_.presentBoards.store(source_.PresentBoards(), std::memory_order_relaxed);
    if (read.error != 0) {
        Fail(read);
        return;
    }
    status_.error.store(0, std::memory_order_relaxed);
    status_.state.store(SamplerState::Running, std::memory_order_release);
    if (chosen == 0) {
        WaitUntil(clock_.Now() + kPausedPollNs);
        return;
    }
    for (const TimedSample& timed : streamed_) {
        Sample sample;
        sample.timeNs = timed.stampNs - epochNs_;
        sample.board = board;
        sample.valid = chosen & ~timed.failed;
        // gap_ can mark only the first sample of the block; later ones are marked where sample
        // times were lost just before them.
        sample.gapBefore = gap_ || timed.lostBefore != 0;
        gap_ = false;
        std::copy(std::begin(timed.value), std::end(timed.value), std::begin(sample.value));
        ring_.Push(sample);
        status_.samples.fetch_add(1, std::memory_order_relaxed);
        if (timed.lostBefore != 0) status_.missed.fetch_add(timed.lostBefore, std::memory_order_relaxed);
        if (timed.failed != 0) {
            status_.failedReadings.fetch_add(static_cast<uint64_t>(std::popcount(timed.failed)),
                                             std::memory_order_relaxed);
            status_.readingError.store(read.readingError, std::memory_order_relaxed);
        }
    }
}

void Sampler::Fail(const SampleRead& read) {
    status_.error.store(read.error, std::memory_order_relaxed);
    status_.state.store(read.hostAway ? SamplerState::HostAway : SamplerState::Failing, std::memory_order_release);
    scheduled_ = false;
    gap_ = true;
    WaitUntil(clock_.Now() + kRetryNs);
}

void Sampler::WaitUntil(int64_t deadline) {
    int64_t now = clock_.Now();
    // A 200 ms retry becomes three 50 ms slices and a last sleep of 50 ms to the deadline, with
    // stop checked before each.
    while (deadline - now > kStopSliceNs && !control_.stop.load(std::memory_order_relaxed)) {
        clock_.SleepUntil(now + kStopSliceNs);
        now = clock_.Now();
    }
    if (!control_.stop.load(std::memory_order_relaxed)) clock_.SleepUntil(deadline);
}

}  // namespace ktmox::center::scope

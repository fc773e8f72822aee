// One open scope without its window: the sampling thread with its source (and so
// its own device handle), the ring it fills, and the history the window draws
// from. The window changes the settings and calls Poll at its frame rate; nothing
// here waits for the sampler, not even the destructor: it tells the thread to
// stop and lets it go. The thread shares what it uses (clock, source, ring,
// control and status) and frees it when it ends, so a reading stuck in a host
// that does not answer never holds up the window that closes. The interrupt
// events of the board come the same way from a thread of their own (their source
// has its own handle): a wait for events never delays a sample.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EventSource.h"
#include "EventWatch.h"
#include "SampleRing.h"
#include "SampleSource.h"
#include "Sampler.h"
#include "ScopeClock.h"
#include "ScopeHistory.h"
#include "ScopeSettings.h"
#include "ScopeView.h"

namespace ktmox::center::scope {

// The chosen signals whose last reading failed, and how many readings of theirs
// failed in a row (together).
struct FailingSignals {
    SignalMask mask = 0;
    uint64_t readings = 0;
};

class ScopeSession final : public ScopeView {
public:
    // Starts sampling at once, and watching the board's interrupt events when given
    // a source of them (its stamps on the clock's time base: CLOCK_MONOTONIC).
    ScopeSession(std::unique_ptr<ScopeClock> clock, std::unique_ptr<SampleSource> source,
                 const ScopeSettings& settings = {}, std::unique_ptr<EventSource> events = {});
    ~ScopeSession() override;
    ScopeSession(const ScopeSession&) = delete;
    ScopeSession& operator=(const ScopeSession&) = delete;

    const ScopeSettings& Settings() const override { return settings_; }
    // Another board's samples are another story: the history starts over.
    void SetBoard(int32_t board);
    void SetSignals(SignalMask chosen);
    void SetRate(int rateHz);
    void SetTimeBase(int seconds);
    void SetPaused(bool paused);
    bool Paused() const override { return paused_; }

    // Takes over what the sampler and the event thread took since the last call;
    // answers how many samples.
    size_t Poll();
    // The events of the board the last Poll took.
    size_t NewEvents() const { return newEvents_; }

    const ScopeHistory& History() const override { return history_; }
    SamplerState State() const override { return sampling_->status.state.load(std::memory_order_acquire); }
    uint32_t PresentBoards() const { return sampling_->status.presentBoards.load(std::memory_order_relaxed); }
    uint64_t Lost() const { return lost_; }
    FailingSignals Failing() const;
    const EventHistory* Events() const override { return &events_; }
    // Interrupt events of the board the host could not hand over in time.
    uint64_t EventsLost() const { return eventsLost_; }
    std::string StatusText() const override;

    // The visible samples of the chosen signals as CSV.
    std::string VisibleCsv() const;

private:
    // What the sampling thread uses: owned by the session and the thread together.
    struct Sampling {
        Sampling(std::unique_ptr<ScopeClock> clock, std::unique_ptr<SampleSource> source, size_t ringCapacity);
        std::unique_ptr<ScopeClock> clock;
        std::unique_ptr<SampleSource> source;
        SampleRing ring;
        SamplerControl control;
        SamplerStatus status;
    };

    // What the event thread uses, shared with it in the same way.
    struct Watching {
        explicit Watching(std::unique_ptr<EventSource> source) : source(std::move(source)) {}
        std::unique_ptr<EventSource> source;
        EventInbox inbox;
        EventControl control;
    };

    void TakeEvents();

    std::shared_ptr<Sampling> sampling_;
    std::shared_ptr<Watching> watching_;
    int64_t epochNs_ = 0;
    ScopeSettings settings_;
    bool paused_ = false;
    ScopeHistory history_;
    // Failed readings in a row of each signal, counted as the samples come in:
    // the status names the chosen signals that fail now and forgets them when
    // they read again.
    uint64_t failStreak_[kSignals] = {};
    std::vector<Sample> drained_;
    uint64_t cursor_ = 0;
    uint64_t lost_ = 0;
    EventHistory events_;
    std::vector<IntEvent> taken_;
    size_t newEvents_ = 0;
    uint64_t eventsLost_ = 0;
};

// The status line for a sampler state: what is sampled, or why nothing is; and
// how many interrupt events were lost, if any.
std::string StatusLine(SamplerState state, const std::string& errorText, const ScopeSettings& settings,
                       const FailingSignals& failing, const std::string& readingErrorText, uint64_t eventsLost = 0);

}  // namespace ktmox::center::scope

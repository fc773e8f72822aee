// One open scope without its window: the sampling thread with its source (and so
// its own device handle), the ring it fills, and the history the window draws
// from. The window changes the settings and calls Poll at its frame rate; nothing
// here waits for the sampler except the destructor, which stops it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SampleRing.h"
#include "SampleSource.h"
#include "Sampler.h"
#include "ScopeClock.h"
#include "ScopeHistory.h"
#include "ScopeSettings.h"
#include "ScopeView.h"

namespace ktmox::center::scope {

class ScopeSession final : public ScopeView {
public:
    // Starts sampling at once.
    ScopeSession(std::unique_ptr<ScopeClock> clock, std::unique_ptr<SampleSource> source,
                 const ScopeSettings& settings = {});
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

    // Takes over what the sampler took since the last call; answers how many samples.
    size_t Poll();

    const ScopeHistory& History() const override { return history_; }
    SamplerState State() const override { return status_.state.load(std::memory_order_acquire); }
    uint32_t PresentBoards() const { return status_.presentBoards.load(std::memory_order_relaxed); }
    uint64_t Lost() const { return lost_; }
    std::string StatusText() const override;

    // The visible samples of the chosen signals as CSV.
    std::string VisibleCsv() const;

private:
    std::unique_ptr<ScopeClock> clock_;
    std::unique_ptr<SampleSource> source_;
    ScopeSettings settings_;
    bool paused_ = false;
    SampleRing ring_;
    SamplerControl control_;
    SamplerStatus status_;
    ScopeHistory history_;
    std::vector<Sample> drained_;
    uint64_t cursor_ = 0;
    uint64_t lost_ = 0;
    std::thread thread_;
};

// The status line for a sampler state: what is sampled, or why nothing is.
std::string StatusLine(SamplerState state, const std::string& errorText, const ScopeSettings& settings,
                       uint64_t failedReadings, const std::string& readingErrorText);

}  // namespace ktmox::center::scope

/*
 * Runs a scope's background threads and gathers what they take into the histories the window draws
 * from. The constructor publishes the settings to atomics before the sampling thread starts, and
 * the setters pass later changes the same way. Poll drains the event inbox and the sample ring,
 * drops entries of a board no longer shown, and counts failed readings for each chosen signal; the
 * status text is built from those counts and from the sampler's own state. The settings, histories
 * and counts carry no lock: the threads hold just the shared blocks, so these stay with the thread
 * that calls Poll.
 */
#include "ScopeSession.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <cstdio>
#include <thread>
#include <utility>

#include "CsvExport.h"

namespace ktmox::center::scope {

namespace {
// Eight seconds at the highest rate: the window may stall that long without losing samples.
constexpr size_t kRingCapacity = 8192;
}  // namespace

ScopeSession::Sampling::Sampling(std::unique_ptr<ScopeClock> clock, std::unique_ptr<SampleSource> source,
                                 size_t ringCapacity)
    : clock(std::move(clock)), source(std::move(source)), ring(ringCapacity) {}

// The control values are stored before the thread starts, so its first step already sees the
// chosen board, signals and rate. The lambda holds the shared block and not the session, which may
// be destroyed while the thread still runs.
ScopeSession::ScopeSession(std::unique_ptr<ScopeClock> clock, std::unique_ptr<SampleSource> source,
                           const ScopeSettings& settings, std::unique_ptr<EventSource> events)
    : sampling_(std::make_shared<Sampling>(std::move(clock), std::move(source), kRingCapacity)), settings_(settings) {
    SamplerControl& control = sampling_->control;
    control.board.store(settings_.board);
    control.chosen.store(settings_.chosen);
    control.rateHz.store(settings_.rateHz);
    // Room for a whole ring, so that draining one after a stall needs no reallocation.
    drained_.reserve(kRingCapacity);
    epochNs_ = sampling_->clock->Now();
    // A local copy, because capturing the member would capture `this`. Samples and events are both
    // timed from this one epoch, which puts them on the same axis.
    const int64_t epoch = epochNs_;
    std::thread([sampling = sampling_, epoch] {
        // The sampler is built on its own thread with references into the block; the captured
        // pointer outlives it and keeps them valid. The stop flag is looked at between steps, so a
        // step that blocks delays the thread's end.
        Sampler sampler(*sampling->clock, *sampling->source, sampling->ring, sampling->control, sampling->status,
                        epoch);
        while (!sampling->control.stop.load(std::memory_order_relaxed)) sampler.Step();
    }).detach();
    // Without a source watching_ stays null, which the other methods test before they use it.
    if (events == nullptr) return;
    watching_ = std::make_shared<Watching>(std::move(events));
    watching_->control.board.store(settings_.board);
    std::thread([watching = watching_] {
        EventWatcher watcher(*watching->source, watching->inbox, watching->control);
        while (!watching->control.stop.load(std::memory_order_relaxed)) watcher.Step();
    }).detach();
}

ScopeSession::~ScopeSession() {
    sampling_->control.stop.store(true);
    if (watching_ != nullptr) watching_->control.stop.store(true);
}

// The ring is not emptied here: samples of the old board still in it are sorted out in Poll by
// their board number. The streaks go too, or the status would go on naming failures of the board
// just left.
void ScopeSession::SetBoard(int32_t board) {
    if (board == settings_.board) return;
    settings_.board = board;
    sampling_->control.board.store(board, std::memory_order_relaxed);
    history_.Clear();
    std::fill(std::begin(failStreak_), std::end(failStreak_), 0);
    events_.Clear();
    eventsLost_ = 0;
    if (watching_ != nullptr) watching_->control.board.store(board, std::memory_order_relaxed);
}

void ScopeSession::SetSignals(SignalMask chosen) {
    settings_.chosen = chosen;
    // Poll updates the streaks of chosen signals alone, so the streak of a signal just dropped
    // would never return to zero and Failing would report it for good.
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) == 0) failStreak_[signal] = 0;
    }
    sampling_->control.chosen.store(chosen, std::memory_order_relaxed);
}

void ScopeSession::SetRate(int rateHz) {
    settings_.rateHz = rateHz;
    sampling_->control.rateHz.store(rateHz, std::memory_order_relaxed);
}

// Clamped to 1..60 s: 0 becomes 1 and 90 becomes 60. The sampler is not told, as this changes what
// is shown and not what is taken.
void ScopeSession::SetTimeBase(int seconds) { settings_.timeBaseS = std::clamp(seconds, kMinTimeBaseS, kMaxTimeBaseS); }

// Kept here as well as in the control block, so that the status says "paused" at once, before the
// sampler has reacted.
void ScopeSession::SetPaused(bool paused) {
    paused_ = paused;
    sampling_->control.paused.store(paused, std::memory_order_relaxed);
}

void ScopeSession::TakeEvents() {
    // Reset before the early return, so that NewEvents speaks of the last Poll alone.
    newEvents_ = 0;
    if (watching_ == nullptr) return;
    taken_.clear();
    // The inbox's answer replaces the old figure, while Poll adds up what the ring reports.
    eventsLost_ = watching_->inbox.Take(settings_.board, taken_);
    for (const IntEvent& event : taken_) {
        // Events the thread took for the board shown before the last change are dropped.
        if (event.board != settings_.board) continue;
        events_.Append({EventTime(event.stampNs, epochNs_), event.input, event.count});
        ++newEvents_;
    }
}

size_t ScopeSession::Poll() {
    TakeEvents();
    drained_.clear();
    lost_ += sampling_->ring.Drain(cursor_, drained_);
    size_t taken = 0;
    for (const Sample& sample : drained_) {
        // Samples taken for the board shown before the last change are dropped.
        if (sample.board != settings_.board) continue;
        history_.Append(sample);
        ++taken;
        // Visits the set bits from the lowest: `left &= left - 1` clears the one just handled. For
        // 0x000A that is signal 1, then 3.
        for (SignalMask left = settings_.chosen; left != 0; left &= left - 1) {
            const int signal = std::countr_zero(left);
            // Two failed readings and a good one take the streak through 1, 2 and back to 0.
            failStreak_[signal] = (sample.valid & SignalBit(signal)) != 0 ? 0 : failStreak_[signal] + 1;
        }
    }
    return taken;
}

// A signal is in the mask while its streak is above zero, and the streaks are summed: 3 for signal
// 0 and 2 for signal 5 give mask 0x21 and 5 readings.
FailingSignals ScopeSession::Failing() const {
    FailingSignals failing;
    for (int signal = 0; signal < kSignals; ++signal) {
        if (failStreak_[signal] == 0) continue;
        failing.mask |= SignalBit(signal);
        failing.readings += failStreak_[signal];
    }
    return failing;
}

std::string ScopeSession::StatusText() const {
    const SamplerState state = State();
    const SamplerStatus& status = sampling_->status;
    // ErrorText runs on the caller's thread while the sampling thread may be using the same
    // source, so a source has to allow that.
    const SampleSource& source = *sampling_->source;
    const int error = status.error.load(std::memory_order_relaxed);
    const FailingSignals failing = Failing();
    const int readingError = status.readingError.load(std::memory_order_relaxed);
    return StatusLine(paused_ ? SamplerState::Paused : state, error != 0 ? source.ErrorText(error) : "", settings_,
                      failing, failing.mask != 0 ? source.ErrorText(readingError) : "", eventsLost_);
}

std::string ScopeSession::VisibleCsv() const {
    return CsvText(history_, VisibleFrom(), VisibleTo(), settings_.chosen);
}

namespace {

// The states other than Running return a line of their own; the rest describes a running sampler.
// A long error text is cut to fit the buffer.
std::string SamplingLine(SamplerState state, const std::string& errorText, const ScopeSettings& settings,
                         const FailingSignals& failing, const std::string& readingErrorText) {
    char text[256];
    switch (state) {
        case SamplerState::Starting:
            return "connecting to the driver host...";
        case SamplerState::Paused:
            return "paused";
        case SamplerState::HostAway:
            return "host not answering \u2014 paused; retrying";
        case SamplerState::Failing:
            std::snprintf(text, sizeof text, "board %d: %s \u2014 paused; retrying", settings.board, errorText.c_str());
            return text;
        case SamplerState::Running:
            break;
    }
    const int chosen = SignalCount(settings.chosen);
    if (chosen == 0) return "no signal chosen";
    std::snprintf(text, sizeof text, "sampling %d signal%s of board %d at %d Hz", chosen, chosen == 1 ? "" : "s",
                  settings.board, settings.rateHz);
    // Copied out of the buffer, which the part about failures fills again.
    std::string line = text;
    const SignalMask failed = failing.mask & settings.chosen;
    if (failed != 0) {
        // The first few by name; the line stays one line with all 32 failing.
        constexpr int kNamed = 4;
        std::string names;
        int named = 0;
        // With signals 0 to 5 failing this gives "A/D 1, A/D 2, A/D 3, A/D 4 and 2 more".
        for (SignalMask left = failed; left != 0 && named < kNamed; left &= left - 1, ++named) {
            names += (named > 0 ? ", " : "") + SignalName(std::countr_zero(left));
        }
        const int more = SignalCount(failed) - named;
        if (more > 0) names += " and " + std::to_string(more) + " more";
        std::snprintf(text, sizeof text, "; %s failing (%llu reading%s in a row; last: %s)", names.c_str(),
                      static_cast<unsigned long long>(failing.readings), failing.readings == 1 ? "" : "s",
                      readingErrorText.c_str());
        line += text;
    }
    return line;
}

}  // namespace

// The loss is added whatever the state, as in "paused; 1 interrupt event lost (not read in time)".
std::string StatusLine(SamplerState state, const std::string& errorText, const ScopeSettings& settings,
                       const FailingSignals& failing, const std::string& readingErrorText, uint64_t eventsLost) {
    std::string line = SamplingLine(state, errorText, settings, failing, readingErrorText);
    if (eventsLost > 0) {
        line += "; " + std::to_string(eventsLost) + " interrupt event" + (eventsLost == 1 ? "" : "s") +
                " lost (not read in time)";
    }
    return line;
}

}  // namespace ktmox::center::scope

/*
 * Runs a sampler on its own thread and collects its samples for the window. Settings reach the
 * sampler through the atomics in control_; samples come back through ring_, which Poll empties
 * into history_, and the state comes back through status_. Everything except the thread's loop
 * runs on the caller's side, so settings_, history_ and paused_ need no lock as long as one thread
 * makes those calls.
 */
#include "ScopeSession.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "CsvExport.h"

namespace ktmox::center::scope {

namespace {
// Eight seconds at the highest rate: the window may stall that long without losing samples.
constexpr size_t kRingCapacity = 8192;
}  // namespace

ScopeSession::ScopeSession(std::unique_ptr<ScopeClock> clock, std::unique_ptr<SampleSource> source,
                           const ScopeSettings& settings)
    : clock_(std::move(clock)), source_(std::move(source)), settings_(settings), ring_(kRingCapacity) {
    // Stored before the thread starts, so that the first Step already finds the chosen settings.
    control_.board.store(settings_.board);
    control_.chosen.store(settings_.chosen);
    control_.rateHz.store(settings_.rateHz);
    drained_.reserve(kRingCapacity);
    const int64_t epoch = clock_->Now();
    thread_ = std::thread([this, epoch] {
        Sampler sampler(*clock_, *source_, ring_, control_, status_, epoch);
        while (!control_.stop.load(std::memory_order_relaxed)) sampler.Step();
    });
}

ScopeSession::~ScopeSession() {
    // The flag must be set before the join, or the loop would never end. The join comes before any
    // member is destroyed, because the thread uses the clock, the source and the ring until it
    // returns.
    control_.stop.store(true);
    thread_.join();
}

void ScopeSession::SetBoard(int32_t board) {
    if (board == settings_.board) return;
    settings_.board = board;
    // Relaxed order is enough: each sample names its board, and Poll compares that with settings_.
    control_.board.store(board, std::memory_order_relaxed);
    history_.Clear();
}

void ScopeSession::SetSignals(SignalMask chosen) {
    settings_.chosen = chosen;
    control_.chosen.store(chosen, std::memory_order_relaxed);
}

void ScopeSession::SetRate(int rateHz) {
    settings_.rateHz = rateHz;
    control_.rateHz.store(rateHz, std::memory_order_relaxed);
}

// Only the view changes, so the sampler is not told. 0 becomes 1 and 90 becomes 60.
void ScopeSession::SetTimeBase(int seconds) { settings_.timeBaseS = std::clamp(seconds, kMinTimeBaseS, kMaxTimeBaseS); }

void ScopeSession::SetPaused(bool paused) {
    paused_ = paused;
    control_.paused.store(paused, std::memory_order_relaxed);
}

size_t ScopeSession::Poll() {
    // Clearing keeps the reserved capacity, so a usual poll allocates nothing.
    drained_.clear();
    lost_ += ring_.Drain(cursor_, drained_);
    size_t taken = 0;
    for (const Sample& sample : drained_) {
        // Samples taken for the board shown before the last change are dropped.
        if (sample.board != settings_.board) continue;
        history_.Append(sample);
        ++taken;
    }
    return taken;
}

std::string ScopeSession::StatusText() const {
    const SamplerState state = State();
    const int error = status_.error.load(std::memory_order_relaxed);
    const uint64_t failed = status_.failedReadings.load(std::memory_order_relaxed);
    const int readingError = status_.readingError.load(std::memory_order_relaxed);
    // The window's own flag wins over the sampler's state, so a pause shows at once, before the
    // sampler has noticed it.
    return StatusLine(paused_ ? SamplerState::Paused : state, error != 0 ? source_->ErrorText(error) : "", settings_,
                      failed, failed != 0 ? source_->ErrorText(readingError) : "");
}

std::string ScopeSession::VisibleCsv() const {
    return CsvText(history_, VisibleFrom(), VisibleTo(), settings_.chosen);
}

std::string StatusLine(SamplerState state, const std::string& errorText, const ScopeSettings& settings,
                       uint64_t failedReadings, const std::string& readingErrorText) {
    // snprintf cuts a longer text to 255 characters and still ends it with a null.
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
    std::string line = text;
    if (failedReadings != 0) {
        std::snprintf(text, sizeof text, "; %llu readings failed so far (last: %s)",
                      static_cast<unsigned long long>(failedReadings), readingErrorText.c_str());
        line += text;
    }
    return line;
}

}  // namespace ktmox::center::scope

// Pieces the scope's tests share: a clock the test moves (each sleep jumps to its
// deadline and runs a hook there, so a test can change the board at that time),
// a source whose answers a test writes, and one whose reading hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "SampleSource.h"
#include "ScopeClock.h"
#include "ktmox.h"

namespace ktmox::center::scope::test {

class SteppingClock final : public ScopeClock {
public:
    explicit SteppingClock(int64_t start = 0) : now_(start) {}
    int64_t Now() override { return now_; }
    void SleepUntil(int64_t deadline) override {
        if (deadline > now_) now_ = deadline;
        sleeps_.push_back(now_);
        if (onWake) onWake(now_);
    }
    // Time passing inside a call (a slow request).
    void Advance(int64_t ns) { now_ += ns; }
    const std::vector<int64_t>& Sleeps() const { return sleeps_; }

    std::function<void(int64_t)> onWake;

private:
    int64_t now_;
    std::vector<int64_t> sleeps_;
};

// Answers with `answer`; fills every chosen signal with `value(signal)` when the read succeeds.
class ScriptedSource final : public SampleSource {
public:
    using Answer = std::function<SampleRead(int32_t board, SignalMask chosen)>;

    SampleRead Read(int32_t board, SignalMask chosen, float values[kSignals]) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads_;
        SampleRead read = answer_ ? answer_(board, chosen) : SampleRead{};
        if (read.error == 0) {
            for (int signal = 0; signal < kSignals; ++signal) {
                if ((chosen & SignalBit(signal)) != 0 && (read.failed & SignalBit(signal)) == 0) {
                    values[signal] = value_ ? value_(signal) : static_cast<float>(signal);
                }
            }
        }
        return read;
    }
    uint32_t PresentBoards() override { return 0x1; }
    std::string ErrorText(int error) const override { return ktmox_strerror(error); }

    void SetAnswer(Answer answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(answer);
    }
    void Values(std::function<float(int)> value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }
    int Reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }

private:
    std::mutex mutex_;
    Answer answer_;
    std::function<float(int)> value_;
    int reads_ = 0;
};

inline SampleRead HostAway() { return {KTMOX_E_NO_HOST, true, 0, 0}; }

// What a reading stuck in the host and the test share: the test opens the gate,
// the source says when its reading returned and when it was freed.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false, reading = false, returned = false, freed = false;
};

class StuckSource final : public SampleSource {
public:
    explicit StuckSource(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    ~StuckSource() override {
        std::lock_guard<std::mutex> lock(gate_->mutex);
        gate_->freed = true;
        gate_->changed.notify_all();
    }
    SampleRead Read(int32_t, SignalMask, float[kSignals]) override {
        std::unique_lock<std::mutex> lock(gate_->mutex);
        gate_->reading = true;
        gate_->changed.notify_all();
        // The host that does not answer; for ever, but for a test that went wrong.
        gate_->changed.wait_for(lock, std::chrono::seconds(30), [this] { return gate_->open; });
        gate_->returned = true;
        return HostAway();
    }
    uint32_t PresentBoards() override { return 0x1; }
    std::string ErrorText(int error) const override { return ktmox_strerror(error); }

private:
    std::shared_ptr<Gate> gate_;
};

}  // namespace ktmox::center::scope::test

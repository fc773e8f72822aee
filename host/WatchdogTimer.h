// The host's side of the boards' watchdogs: the monotonic clock, one timer thread
// that bites a board whose deadline passed (a timerfd set to the earliest armed
// deadline, absolute on CLOCK_MONOTONIC; with nothing armed it sleeps without a
// deadline), and the event log for each bite.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "BoardTable.h"
#include "EventLogWriter.h"

namespace ktmox::host {

struct WatchdogSettings {
    // Runs first on the timer thread: where the host puts its serving threads'
    // scheduling (priority, CPUs) on the timer too.
    std::function<void()> placeThread;
    // Runs after every bite's event (the trace file's flush); false with a reason
    // goes to onFailure.
    std::function<bool(std::string& reason)> afterBite;
    std::function<void(const std::string& reason)> onFailure;
};

class WatchdogTimer : public WatchdogServices {
public:
    WatchdogTimer(EventLogWriter& log, WatchdogSettings settings = {});
    ~WatchdogTimer() override;
    WatchdogTimer(const WatchdogTimer&) = delete;
    WatchdogTimer& operator=(const WatchdogTimer&) = delete;

    // Becomes dev's watchdog services and starts the timer thread. False with a
    // reason when the timer cannot be made; dev is then left without them.
    bool Start(DriverContext& dev, std::string& error);
    // Ends the timer thread; armed boards bite no more.
    void Stop();

    int64_t NowNs() override;
    void DeadlinesChanged() override;
    void ReportBite(const std::string& objectName, uint32_t messageId) override;

private:
    void Run();
    void SetTimer(int64_t deadline);

    EventLogWriter& log_;
    WatchdogSettings settings_;
    DriverContext* dev_ = nullptr;
    int timerFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ktmox::host

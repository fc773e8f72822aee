/*
 * Runs one thread that sleeps in poll on two descriptors: a timerfd for the next deadline and an
 * eventfd for changes made by other threads. Each time round, WatchdogExpire handles what is due
 * and returns the next deadline, which SetTimer arms. DeadlinesChanged cuts the sleep short so
 * that the deadline is worked out afresh, and Stop uses the same wake to end the loop.
 */
#include "WatchdogTimer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KernelServices.h"
#include "Watchdog.h"

namespace ktmox::host {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

WatchdogTimer::WatchdogTimer(EventLogWriter& log, WatchdogSettings settings)
    : log_(log), settings_(std::move(settings)) {}

WatchdogTimer::~WatchdogTimer() {
    // The thread must be joined before the descriptors it polls are closed.
    Stop();
    if (timerFd_ >= 0) close(timerFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

bool WatchdogTimer::Start(DriverContext& dev, std::string& error) {
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (timerFd_ < 0 || wakeFd_ < 0) {
        error = std::string(timerFd_ < 0 ? "timerfd: " : "eventfd: ") + std::strerror(errno);
        return false;
    }
    dev_ = &dev;
    // Set only once both descriptors exist, since DeadlinesChanged writes to wakeFd_.
    dev.watchdogServices = this;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void WatchdogTimer::Stop() {
    if (!thread_.joinable()) return;
    // The flag goes up before the wake: a thread woken first could find it still false and sleep
    // again. A second Stop returns above, as the thread is no longer joinable.
    stopping_.store(true);
    DeadlinesChanged();
    thread_.join();
}

int64_t WatchdogTimer::NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

void WatchdogTimer::DeadlinesChanged() {
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

void WatchdogTimer::ReportBite(const std::string& objectName, uint32_t messageId) {
    ErrorLogEntry entry;
    entry.errorCode = messageId;
    log_.Write(objectName, entry);
    std::string reason;
    if (settings_.afterBite && !settings_.afterBite(reason) && settings_.onFailure) settings_.onFailure(reason);
}

void WatchdogTimer::SetTimer(int64_t deadline) {
    itimerspec when{};  // all zero: disarmed
    if (deadline != kNoDeadline) {
        // A deadline already passed still needs a nonzero value to fire at once.
        const int64_t at = deadline > 0 ? deadline : 1;
        // The absolute time is split into seconds and the rest: 2,500,000,000 ns gives 2 s and
        // 500,000,000 ns.
        when.it_value.tv_sec = static_cast<time_t>(at / kNsPerSecond);
        when.it_value.tv_nsec = static_cast<long>(at % kNsPerSecond);
    }
    timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void WatchdogTimer::Run() {
    if (settings_.placeThread) settings_.placeThread();
    // The kernel may otherwise wake the thread up to 50 us late to batch timers.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    pollfd fds[2] = {{timerFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stopping_.load()) {
        // A change that lands after WatchdogExpire has looked is not lost: the eventfd stays
        // readable, so poll returns at once and the loop comes back here.
        SetTimer(WatchdogExpire(*dev_, NowNs()));
        if (poll(fds, 2, -1) < 0) continue;  // EINTR; nothing else can fail on two valid descriptors
        uint64_t count = 0;
        // Reading resets the descriptor's count; left unread, it would stay readable.
        if ((fds[0].revents & POLLIN) != 0) (void)!read(timerFd_, &count, sizeof count);
        if ((fds[1].revents & POLLIN) != 0) (void)!read(wakeFd_, &count, sizeof count);
    }
}

}  // namespace ktmox::host

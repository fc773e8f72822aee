/*
 * Runs a board's sampling tasks on one thread, started by the first Add and joined by the
 * destructor. Run picks the earliest deadline among the running tasks, sleeps towards it, then has
 * Sample read each due task's entries, push them to its ring and move its deadline on. One mutex
 * guards the task list and counters; it is held while sampling and released while sleeping, so
 * Add, Remove and Counters never see a half-taken sample.
 */
#include "BoardSampler.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "ControlCodes.h"
#include "DeviceControl.h"
#include "SharedWords.h"

namespace ktmox::host {

namespace {

constexpr size_t kSamplerStackSize = 256 * 1024;

// The deadline is absolute, so a sleep restarted after a signal does not grow longer.
void SleepUntil(int64_t deadlineNs) {
    timespec at{static_cast<time_t>(deadlineNs / 1'000'000'000), static_cast<long>(deadlineNs % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

}  // namespace

BoardSampler::BoardSampler(DriverContext& dev, uint16_t board, std::function<void()> placeThread)
    : dev_(dev), board_(board), placeThread_(std::move(placeThread)) {}

BoardSampler::~BoardSampler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wakes an idle thread only; one inside SleepUntil sees stopping_ when that sleep ends, so the
    // join can take up to kMaxSleepNs.
    changed_.notify_all();
    if (started_) pthread_join(thread_, nullptr);
    for (const auto& task : tasks_) {
        if (task->state == acq::kRunning) task->ring.End(acq::kClosed);
    }
}

bool BoardSampler::Add(const std::shared_ptr<SamplingTask>& task, std::string& error) {
    std::lock_guard lock(mutex_);
    if (!started_) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kSamplerStackSize);
        const int failed = pthread_create(&thread_, &attr, &BoardSampler::ThreadMain, this);
        pthread_attr_destroy(&attr);
        if (failed != 0) {
            error = std::string("sampler thread: ") + std::strerror(failed);
            return false;
        }
        started_ = true;
    }
    // Adding does not interrupt a sleep under way, hence the floor: a task with a 1 ms period gets
    // its first sample after 10 ms, then one every 1 ms.
    task->deadlineNs = shared::MonotonicNs() + std::max<int64_t>(task->periodNs, kMaxSleepNs);
    tasks_.push_back(task);
    changed_.notify_all();
    return true;
}

TaskCounters BoardSampler::Remove(const std::shared_ptr<SamplingTask>& task, acq::State state) {
    std::lock_guard lock(mutex_);
    tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
    // A task that reached its limit stays in the list until removed; it keeps that state and its
    // ring is not ended twice.
    if (task->state == acq::kRunning) {
        task->state = state;
        task->ring.End(state);
    }
    return CountersLocked(*task);
}

TaskCounters BoardSampler::Counters(const SamplingTask& task) {
    std::lock_guard lock(mutex_);
    return CountersLocked(task);
}

TaskCounters BoardSampler::CountersLocked(const SamplingTask& task) {
    return {task.taken, task.ring.Written(), task.ring.Overruns(), task.skipped, task.state};
}

void* BoardSampler::ThreadMain(void* self) {
    static_cast<BoardSampler*>(self)->Run();
    return nullptr;
}

void BoardSampler::Run() {
    // Named, so that a look at the host's threads tells the samplers apart.
    const std::string name = "ktmox-sampler" + std::to_string(board_);
    // Linux allows 15 characters; the prefix takes 13, leaving two digits for the board.
    pthread_setname_np(pthread_self(), name.c_str());
    if (placeThread_) placeThread_();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        int64_t earliest = INT64_MAX;
        for (const auto& task : tasks_) {
            if (task->state == acq::kRunning) earliest = std::min(earliest, task->deadlineNs);
        }
        if (earliest == INT64_MAX) {
            changed_.wait(lock);
            continue;
        }
        int64_t now = shared::MonotonicNs();
        if (earliest > now) {
            lock.unlock();
            SleepUntil(std::min(earliest, now + kMaxSleepNs));
            lock.lock();
            // The list may have changed while unlocked, so deadlines and stopping_ are looked at
            // afresh.
            continue;
        }
        for (const auto& task : tasks_) {
            if (task->state != acq::kRunning || task->deadlineNs > now) continue;
            Sample(*task, now);
            // Sampling takes time; with a fresh clock, tasks further on that fell due meanwhile
            // run in this same pass.
            now = shared::MonotonicNs();
        }
    }
}

void BoardSampler::Sample(SamplingTask& task, int64_t now) {
    uint32_t results[acq::kMaxEntries];
    uint64_t failed = 0;
    const int64_t stamp = shared::MonotonicNs();
    for (uint32_t n = 0; n < task.count; ++n) {
        const EntryOutcome outcome = RunCommandEntry(dev_, task.entries.data() + acq::start::kEntrySize * n);
        results[n] = outcome.result;
        // Bit n marks entry n as failed; the remaining entries still run.
        if (outcome.status != STATUS_SUCCESS) failed |= uint64_t{1} << n;
    }
    task.ring.Push(stamp, task.period, failed, results);
    ++task.taken;
    // Deadlines stay on the task's grid (start + k periods). A sampler that fell
    // behind catches up sample by sample, each stamped when it was taken; one that
    // is further behind than kMaxCatchUpNs skips the periods past and counts them
    // (their numbers stay unused), rather than firing a long burst.
    ++task.period;
    task.deadlineNs += task.periodNs;
    if (now - task.deadlineNs > kMaxCatchUpNs) {
        // With a 1 ms period and a deadline 150 ms past, behind is 151, which puts the next
        // deadline 1 ms after now. The added one keeps it always later than now.
        const int64_t behind = (now - task.deadlineNs) / task.periodNs + 1;
        task.skipped += static_cast<uint32_t>(behind);
        task.period += static_cast<uint64_t>(behind);
        task.deadlineNs += behind * task.periodNs;
    }
    // Only samples taken count towards the limit, not skipped periods.
    if (task.limit != 0 && task.taken >= task.limit) {
        task.state = acq::kLimitReached;
        task.ring.End(acq::kLimitReached);
    }
}

}  // namespace ktmox::host

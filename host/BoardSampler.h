// The one sampler thread of a board: it runs every sampling task of that board,
// each at its own period, sleeping to absolute CLOCK_MONOTONIC deadlines. A
// sample runs its entries through the driver exactly as a command list does (the
// board's lock per entry), stamps it, and puts it into the task's ring.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Acquisition.h"
#include "BoardTable.h"
#include "TaskRing.h"

namespace ktmox::host {

struct SamplingTask {
    uint32_t id = 0;
    uint64_t connection = 0;
    uint16_t board = 0;
    uint32_t count = 0;             // entries
    std::vector<uint8_t> entries;   // count entries of 12 bytes
    int64_t periodNs = 0;
    uint64_t limit = 0;             // 0: until stopped
    TaskRing ring;
    // Guarded by the sampler's lock once the task is added.
    int64_t deadlineNs = 0;
    uint64_t period = 0;            // index of the next deadline since the start: the next sample's number
    uint64_t taken = 0;
    uint32_t skipped = 0;
    acq::State state = acq::kRunning;
};

struct TaskCounters {
    uint64_t taken = 0;
    uint64_t written = 0;
    uint64_t overruns = 0;
    uint32_t skipped = 0;
    acq::State state = acq::kRunning;
};

class BoardSampler {
public:
    // placeThread runs first on the sampler thread (its scheduling, its CPUs).
    BoardSampler(DriverContext& dev, uint16_t board, std::function<void()> placeThread);
    ~BoardSampler();  // ends the thread; the tasks still added are ended as closed
    BoardSampler(const BoardSampler&) = delete;
    BoardSampler& operator=(const BoardSampler&) = delete;

    // Adds a task, starting the thread when there is none. Its first sample is
    // due one period from now (at least the sampler's longest sleep, so it is
    // never late for it). False with a reason when no thread could be started.
    bool Add(const std::shared_ptr<SamplingTask>& task, std::string& error);
    // Takes the task out (after a sample in progress) and ends it with state
    // unless it has ended already. Its final counters.
    TaskCounters Remove(const std::shared_ptr<SamplingTask>& task, acq::State state);
    TaskCounters Counters(const SamplingTask& task);

    // The longest the thread sleeps at once: the bound on how late it notices a task added meanwhile.
    static constexpr int64_t kMaxSleepNs = 10'000'000;
    // How far behind its deadlines a task is caught up rather than skipped ahead.
    static constexpr int64_t kMaxCatchUpNs = 100'000'000;

private:
    static void* ThreadMain(void* self);
    void Run();
    void Sample(SamplingTask& task, int64_t now);
    static TaskCounters CountersLocked(const SamplingTask& task);

    DriverContext& dev_;
    const uint16_t board_;
    std::function<void()> placeThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<SamplingTask>> tasks_;  // guarded by mutex_
    bool stopping_ = false;
    bool started_ = false;
    pthread_t thread_{};
};

}  // namespace ktmox::host

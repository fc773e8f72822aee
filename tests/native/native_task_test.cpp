// Sampling tasks through libktmox against simulated hosts: refusals, a reader
// that stops while others go on, tasks of several programs at once, and a task
// whose program is killed. The host runs its samplers while clients come and go,
// so these also run under TSan.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "NativeHost.h"
#include "TaskSupport.h"

namespace ktmox::native::test {
namespace {

using NativeTasks = NativeHostTest;

// Starts sampling tasks with ktmox_task_start, collects their samples with ReadAll and compares
// end codes, sample numbers and the task counters. A task takes read entries for one present
// board, a period in microseconds and a sample limit, where 0 means it runs until stopped. It
// belongs to the handle that started it, so the tests stop tasks before closing that handle,
// except where a program is killed to see the host clean up alone. RunTaskProgram serves both as
// the body of forked children and as a final check that the host still works.
TEST_F(NativeTasks, StartsThatAreNotReadsOfOnePresentBoardAreRefused) {
    StartHost(MachineFile(WorkingBoards(2)));
    OpenDevice();
    ktmox_entry write{}, otherBoard{}, read{};
    ASSERT_EQ(ktmox_entry_set(&write, 0, KTMOX_OP_DA_WRITE, 0, 5), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_entry_set(&otherBoard, 1, KTMOX_OP_AD_READ, 0, 0), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_entry_set(&read, 0, KTMOX_OP_ENC_READ, 3, 0), KTMOX_SUCCESS);
    ktmox_task* task = nullptr;
    // One write among the reads is enough to refuse the whole start.
    const ktmox_entry mixed[] = {read, write};
    EXPECT_EQ(ktmox_task_start(dev, 0, 1000, mixed, 2, 0, 0, &task), KTMOX_E_BAD_ARGUMENT);
    const ktmox_entry boards[] = {read, otherBoard};
    EXPECT_EQ(ktmox_task_start(dev, 0, 1000, boards, 2, 0, 0, &task), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_task_start(dev, 0, 99, &read, 1, 0, 0, &task), KTMOX_E_BAD_ARGUMENT);
    ktmox_entry absent{};
    // The entry is accepted because board 3 is within the index range. Its absence shows at the
    // start, and so gives a different cause from the bad arguments above.
    ASSERT_EQ(ktmox_entry_set(&absent, 3, KTMOX_OP_AD_READ, 0, 0), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_task_start(dev, 3, 1000, &absent, 1, 0, 0, &task), KTMOX_E_BOARD_ABSENT);
    EXPECT_EQ(task, nullptr);
    // A task on each board at once, each its own board's values.
    ASSERT_EQ(ktmox_da_write(dev, 0, 2, 300), KTMOX_SUCCESS);
    // The two levels are 600 apart and the tolerance below is 40, so a sample taken from the wrong
    // board can't pass.
    ASSERT_EQ(ktmox_da_write(dev, 1, 2, -300), KTMOX_SUCCESS);
    ktmox_task* tasks[2] = {};
    for (int32_t board = 0; board < 2; ++board) {
        const auto entries = AdEntries(2, 2, board);
        ASSERT_EQ(ktmox_task_start(dev, board, 500, entries.data(), 1, 10, 100, &tasks[board]), KTMOX_SUCCESS);
    }
    for (int32_t board = 0; board < 2; ++board) {
        const Samples got = ReadAll(tasks[board], 1);
        // Reaching the limit of 100 samples ends the task by itself, which the reader sees as
        // KTMOX_E_ENDED rather than as a failure.
        EXPECT_EQ(got.end, KTMOX_E_ENDED);
        ASSERT_EQ(got.headers.size(), 100u);
        for (int32_t v : got.values) EXPECT_NEAR(v, board == 0 ? 300 : -300, 40);
        EXPECT_EQ(ktmox_task_stop(tasks[board], nullptr), KTMOX_SUCCESS);
    }
}

// Two endless tasks with the same entries run on separate handles, and one of them is left unread.
// The test then checks that the loss stays with the unread task and is visible both in its
// counters and in its sample numbers.
TEST_F(NativeTasks, AReaderThatStopsSeesOverrunsCountedWhileTheHostAndOtherTasksGoOn) {
    StartHost();
    OpenDevice();
    ktmox_dev* other = nullptr;
    ASSERT_EQ(ktmox_open(device.c_str(), 10000, &other), KTMOX_SUCCESS);
    const auto entries = AdEntries(0, 15);
    ktmox_task *stalled = nullptr, *kept = nullptr;
    ASSERT_EQ(ktmox_task_start(dev, 0, 1000, entries.data(), entries.size(), 10, 0, &stalled), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_task_start(other, 0, 1000, entries.data(), entries.size(), 10, 0, &kept), KTMOX_SUCCESS);
    // The stalled reader never reads; the other keeps reading for 2.5 s, longer than its ring holds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    Samples keptSamples;
    while (std::chrono::steady_clock::now() < until) {
        // At most 50 samples a turn, about 50 ms at 1 kHz, so the loop keeps coming back to the
        // clock and to the version call that shows the host still answers.
        const Samples some = ReadAll(kept, entries.size(), 50);
        ASSERT_EQ(some.end, KTMOX_SUCCESS);
        keptSamples.headers.insert(keptSamples.headers.end(), some.headers.begin(), some.headers.end());
        uint32_t version = 0;
        ASSERT_EQ(ktmox_driver_version(other, &version), KTMOX_SUCCESS) << "the host answers all along";
    }
    ktmox_task_status stalledStatus{}, keptStatus{};
    ASSERT_EQ(ktmox_task_query(stalled, &stalledStatus), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_task_query(kept, &keptStatus), KTMOX_SUCCESS);
    EXPECT_GT(stalledStatus.overruns, 0u);
    // Each period's sample either entered the ring or was counted as an overrun. With 2500 taken
    // and 2000 written, overruns must be 500.
    EXPECT_EQ(stalledStatus.taken, stalledStatus.written + stalledStatus.overruns) << "nothing lost silently";
    uint64_t ringOverruns = 0;
    ASSERT_EQ(ktmox_task_overruns(stalled, &ringOverruns), KTMOX_SUCCESS);
    // The task still runs between the two calls, so this later figure may have grown and can't be
    // compared for equality.
    EXPECT_GE(ringOverruns, stalledStatus.overruns);
    EXPECT_EQ(keptStatus.overruns, 0u);
    for (size_t i = 1; i < keptSamples.headers.size(); ++i)
        ASSERT_EQ(keptSamples.headers[i].number, keptSamples.headers[i - 1].number + 1) << "the reading task lost none";
    // The stalled reader takes the ring's samples, then sees the gap the overruns left.
    const Samples later = ReadAll(stalled, entries.size(), stalledStatus.written + 20);
    ASSERT_EQ(later.headers.size(), stalledStatus.written + 20);
    bool gap = false;
    for (size_t i = 1; i < later.headers.size(); ++i) gap |= later.headers[i].number != later.headers[i - 1].number + 1;
    EXPECT_TRUE(gap);
    EXPECT_EQ(ktmox_task_stop(stalled, nullptr), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_task_stop(kept, nullptr), KTMOX_SUCCESS);
    ktmox_close(other);
}

// A program of its own: opens the device, runs one task of 300 samples at 2 kHz and
// exits 0 when all came, numbered and stamped in order.
int RunTaskProgram(const std::string& device) {
    // Each exit code names the step that failed: 10 the open, 11 the start, 12 a wrong end or
    // sample count, 13 a stamp that did not rise.
    ktmox_dev* d = nullptr;
    if (ktmox_open(device.c_str(), 10000, &d) != KTMOX_SUCCESS) return 10;
    const auto entries = AdEntries(0, 7);
    ktmox_task* task = nullptr;
    if (ktmox_task_start(d, 0, 500, entries.data(), entries.size(), 0, 300, &task) != KTMOX_SUCCESS) return 11;
    const Samples got = ReadAll(task, entries.size());
    int status = got.end == KTMOX_E_ENDED && got.headers.size() == 300 ? 0 : 12;
    for (size_t i = 1; i < got.headers.size(); ++i) {
        if (got.headers[i].stamp_ns <= got.headers[i - 1].stamp_ns) status = 13;
    }
    ktmox_task_stop(task, nullptr);
    ktmox_close(d);
    return status;
}

// First four programs run tasks side by side and leave in order, then one with three running tasks
// is killed. The host's descriptor count serves as the measure of a leak.
TEST_F(NativeTasks, ProgramsRunTasksAtOnceAndAKilledProgramsTasksEndWithoutALeak) {
    StartHost();
    OpenDevice();
    std::vector<pid_t> programs;
    for (int p = 0; p < 4; ++p) {
        const pid_t child = fork();
        // Leaving through _exit keeps the child from running the parent's exit handlers and the
        // fixture's teardown, which belong to the parent.
        if (child == 0) _exit(RunTaskProgram(device));
        ASSERT_GT(child, 0);
        programs.push_back(child);
    }
    for (pid_t child : programs) EXPECT_EQ(ktmox::test::WaitChild(child, 60000), 0);

    // Lets the host close the four finished connections first, since the count taken next is the
    // baseline for the leak check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t descriptors = host.OpenDescriptors();
    // The victim writes a byte here once its three tasks have started, so the kill can't come too
    // early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t victim = fork();
    if (victim == 0) {
        ktmox_dev* d = nullptr;
        if (ktmox_open(device.c_str(), 10000, &d) != KTMOX_SUCCESS) _exit(1);
        const auto entries = AdEntries(0, 15);
        for (int t = 0; t < 3; ++t) {
            ktmox_task* task = nullptr;
            if (ktmox_task_start(d, 0, 1000, entries.data(), entries.size(), 0, 0, &task) != KTMOX_SUCCESS) _exit(2);
        }
        (void)!write(ready[1], "r", 1);
        // Holds the connection and the tasks open until the kill, with no stop or close sent from
        // this side.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a victim that exits early makes the read return 0
    // instead of blocking for ever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_GT(host.OpenDescriptors(), descriptors) << "the victim's connection";
    kill(victim, SIGKILL);
    EXPECT_EQ(ktmox::test::WaitChild(victim, 10000), 128 + SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The host notices the death in its own time, so the count is polled for up to 20 s instead of
    // being checked once.
    while (host.OpenDescriptors() != descriptors && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(host.OpenDescriptors(), descriptors);
    // The host serves tasks as before.
    EXPECT_EQ(RunTaskProgram(device), 0);
}

}  // namespace
}  // namespace ktmox::native::test

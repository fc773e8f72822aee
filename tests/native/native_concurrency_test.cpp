// Lists from several threads and several processes at once against one host:
// every entry's result belongs to its own list. Run under TSan as well.
#include <spawn.h>

#include <string>
#include <thread>
#include <vector>

#include "ListWorkload.h"
#include "NativeHost.h"

// Puts one host under load from threads on a shared handle, threads with their own handles, and
// separate client processes. Each worker uses a channel no other worker touches, so a value read
// back wrong means that results of different lists were mixed. The environment declared here is
// handed on to the spawned clients.
extern char** environ;

namespace ktmox::native::test {
namespace {

constexpr int kThreads = 6;
constexpr int kProcesses = 4;
constexpr int kLists = 200;

pid_t SpawnClient(const std::string& device, int32_t board, int32_t channel) {
    const std::string args[] = {KTMOX_NATIVE_LIST_CLIENT, device, std::to_string(board), std::to_string(channel),
                                std::to_string(kLists)};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must therefore live until posix_spawn
    // returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

TEST_F(NativeHostTest, ThreadsSharingOneHandle) {
    StartHost();
    OpenDevice(20000);
    // Each thread writes only its own element, and the values are read after the joins, so no lock
    // is needed.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { wrong[t] = RunOwnChannelLists(dev, 0, t, kLists); });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST_F(NativeHostTest, ThreadsWithOwnHandlesAndProcessesAtOnce) {
    StartHost(MachineFile(WorkingBoards(2)));
    std::vector<pid_t> clients;
    // Clients take channels 10 to 13 and the threads 0 to 5, so they share boards but never a
    // channel.
    for (int p = 0; p < kProcesses; ++p) clients.push_back(SpawnClient(device, p % 2, 10 + p));
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ktmox_dev* own = nullptr;
            if (ktmox_open(device.c_str(), 20000, &own) != KTMOX_SUCCESS) {
                wrong[t] = -1;
                return;
            }
            wrong[t] = RunOwnChannelLists(own, t % 2, t, kLists);
            ktmox_close(own);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // Also reaps the child; each client has up to 120 seconds to exit with 0.
    for (pid_t pid : clients) EXPECT_EQ(ktmox::test::WaitChild(pid, 120000), 0) << "client " << pid;
}

}  // namespace
}  // namespace ktmox::native::test

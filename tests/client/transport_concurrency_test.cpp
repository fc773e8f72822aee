// Threads and processes sharing a transport: threads of a process get their own
// replies; a child forked while a request is in flight uses a connection of its
// own and leaves its parent's alone (this file also runs under TSan).
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceTransport.h"
#include "FakeHost.h"

namespace ktmox::client {
namespace {

using test::FakeHost;
using namespace std::chrono_literals;

// The host answers a command with its data word, so a reply shows whose it is.
bool CommandAnswered(DeviceTransport& transport, uint32_t word) {
    const std::vector<uint8_t> in = FakeHost::Words({0, 0x4000, word});
    uint8_t out[8] = {};
    const Result r = transport.Request(CTL_COMMAND, in.data(), 12, out, sizeof out);
    return r.Ok() && r.status == STATUS_SUCCESS && proto::GetU32(out) == word;
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The data words a connection of the host carried.
std::vector<uint32_t> WordsOn(FakeHost& host, size_t connection) {
    std::vector<uint32_t> words;
    for (const auto& r : host.Requests(connection)) words.push_back(FakeHost::InputWord(r, 8));
    return words;
}

TEST(DeviceTransportThreads, ThreadsSharingATransportGetTheirOwnReplies) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) {
        std::this_thread::yield();
        return FakeHost::DriverReply(r);
    });
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    std::atomic<int> mixed{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 2000; ++i) {
                if (!CommandAnswered(transport, t << 24 | i)) ++mixed;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(host.Connections(), 1u);
}

// Parent and child both talk at once, the child forked while a thread of the
// parent waits for a slow reply: each side gets its own replies, the child on a
// connection of its own, and the parent's connection carries the parent's only.
TEST(DeviceTransportFork, AChildForkedDuringARequestUsesItsOwnConnection) {
    constexpr uint32_t kParent = 0x10000000, kChild = 0x20000000, kSlow = 0x30000000;
    constexpr uint32_t kRounds = 1500;
    FakeHost host([](size_t, const std::vector<uint8_t>& r) {
        return FakeHost::DriverReply(r, 0x0101, FakeHost::InputWord(r, 8) == kSlow ? 400 : 0);
    });
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    const int parentFd = transport.Descriptor();

    std::atomic<bool> slowAnswered{false};
    std::thread waiter([&] { slowAnswered = CommandAnswered(transport, kSlow); });
    ASSERT_TRUE(host.WaitFor([&] { return host.Requests(0).size() == 1; }));

    const pid_t child = fork();
    if (child == 0) {
        // The lock the waiter holds in the parent is free here, and the parent's
        // connection is not ours.
        if (transport.Connected()) _exit(2);
        uint32_t crossed = 0;
        for (uint32_t i = 0; i < kRounds; ++i) crossed += CommandAnswered(transport, kChild | i) ? 0 : 1;
        _exit(crossed == 0 && transport.Descriptor() != parentFd ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    uint32_t crossed = 0;
    for (uint32_t i = 0; i < kRounds; ++i) crossed += CommandAnswered(transport, kParent | i) ? 0 : 1;
    waiter.join();
    EXPECT_TRUE(slowAnswered);
    EXPECT_EQ(crossed, 0u);
    EXPECT_EQ(WaitExit(child), 0) << "the child's replies were its own";

    ASSERT_EQ(host.Connections(), 2u);
    const std::vector<uint32_t> onParent = WordsOn(host, 0);
    const std::vector<uint32_t> onChild = WordsOn(host, 1);
    ASSERT_EQ(onParent.size(), 1 + kRounds);
    ASSERT_EQ(onChild.size(), kRounds);
    EXPECT_EQ(onParent[0], kSlow);
    for (uint32_t i = 0; i < kRounds; ++i) {
        EXPECT_EQ(onParent[1 + i], kParent | i);
        EXPECT_EQ(onChild[i], kChild | i);
    }
    EXPECT_TRUE(host.WaitFor([&] { return host.Ended(1); })) << "the child's connection ends with the child";
    EXPECT_FALSE(host.Ended(0));
    EXPECT_TRUE(CommandAnswered(transport, kParent)) << "the parent's connection still works";
}

TEST(DeviceTransportFork, AChildThatMakesNoRequestOpensNothingAndSendsNothing) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r); });
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    ASSERT_TRUE(CommandAnswered(transport, 1));
    const pid_t child = fork();
    if (child == 0) {
        const bool connected = transport.Connected();
        transport.Close();
        _exit(connected ? 1 : 0);
    }
    EXPECT_EQ(WaitExit(child), 0);
    EXPECT_TRUE(CommandAnswered(transport, 2));
    EXPECT_EQ(host.Connections(), 1u);
    EXPECT_EQ(WordsOn(host, 0), (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(host.Ended(0));
}

}  // namespace
}  // namespace ktmox::client

// Many clients at once against one host: concurrent connections, a client that
// dies in mid-request, and the host's unload while clients are connected. Also
// run with the host built under ThreadSanitizer, where a race makes it exit non-zero.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "HostProcess.h"
#include "TestClient.h"

namespace ktmox::test {
namespace {

// Each test starts its own host on a socket in its own directory, drives it from threads or child
// processes, and stops it expecting exit status 0. CheckedRequest sends requests with answers
// known in advance, so a client thread can judge its replies alone; it counts mismatches in an
// atomic that the test reads after joining. The trace test instead compares the host's record of
// port writes with the values its clients sent.
class HostConcurrencyTest : public ::testing::Test {
protected:
    std::string Device() const { return dir_ / "KTMOXPCI"; }
    void Serve() {
        // CheckedRequest depends on the --simulate machine: board 0 reports revision 1 and board 1
        // is refused.
        ASSERT_TRUE(host_.StartServing({"--simulate", "--device", Device()}, Device(), dir_ / "host.log"))
            << ReadText(dir_ / "host.log");
    }
    // Declared before host_ and so destroyed after it: the host is killed before the directory
    // with its socket and log is removed.
    TempDir dir_;
    HostProcess host_;
};

// One request whose answer does not depend on other clients; false when wrong.
bool CheckedRequest(TestClient& client, unsigned i) {
    // Neighbouring requests expect different answers, so a reply that is one step late shows as
    // wrong. Of 300 requests, each case gets 100.
    switch (i % 3) {
        case 0: {
            const auto r = client.Call(CTL_GET_VERSION, {}, kVersionReplySize);
            return r && r->status == STATUS_SUCCESS && r->U32(0) == kInterfaceVersion;
        }
        case 1: {
            const auto r = client.Command(0, cmd::MakeCommandWord(cmd::kBoardRevision, 0));
            return r && r->status == STATUS_SUCCESS && r->information == kCommandReplySize && r->U32(0) == 1;
        }
        default: {
            const auto r = client.Command(1, cmd::MakeCommandWord(cmd::kBoardRevision, 0));
            return r && r->status == STATUS_COMMAND_BAD_BOARD && r->information == 0;
        }
    }
}

TEST_F(HostConcurrencyTest, SixtyFourClientsAtOnceAllGetTheirAnswers) {
    Serve();
    constexpr int kClients = 64;
    constexpr unsigned kRequests = 300;
    // The count must equal the number of threads, each arriving once; with one fewer arrival the
    // rest would wait forever.
    std::barrier start(kClients);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&] {
            TestClient client(Device());
            start.arrive_and_wait();  // every connection open before the first request
            for (unsigned i = 0; i < kRequests; ++i) {
                if (!CheckedRequest(client, i)) wrong.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(host_.Stop(), 0) << host_.Stderr();
}

// Sends bursts of requests and reads their replies until it is killed.
[[noreturn]] void RunBurstClient(const std::string& device) {
    TestClient client(device);
    // Eight input bytes, without the data word that Command adds: board 0, then 3 and kAdConvert
    // as the low and high byte of the command word.
    const auto frame = TestClient::Frame(CTL_COMMAND, {0, 0, 0, 0, 3, cmd::kAdConvert, 0, 0}, kCommandReplySize);
    for (;;) {
        // Sending eight before reading any keeps requests outstanding, so that a kill is likely to
        // land while the host still owes replies.
        for (int i = 0; i < 8; ++i) client.SendRaw(frame);
        for (int i = 0; i < 8; ++i) client.ReceiveRaw(1000);
    }
}

TEST_F(HostConcurrencyTest, AClientKilledInMidRequestLeavesTheOthersServed) {
    Serve();
    constexpr int kVictims = 6;
    std::vector<pid_t> victims;
    for (int i = 0; i < kVictims; ++i) {
        const pid_t pid = fork();
        // RunBurstClient never returns, which keeps the child out of the rest of the test and away
        // from the destructor that would kill the host. The forks also come before this test
        // starts its threads.
        if (pid == 0) RunBurstClient(Device());
        victims.push_back(pid);
    }
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<unsigned> served{0};
    std::vector<std::thread> steady;
    for (int c = 0; c < 4; ++c) {
        steady.emplace_back([&] {
            TestClient client(Device());
            for (unsigned i = 0; !done.load(); ++i) {
                if (!CheckedRequest(client, i)) wrong.fetch_add(1);
                served.fetch_add(1);
            }
        });
    }
    for (pid_t pid : victims) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        kill(pid, SIGKILL);
        // 128 + 9 = 137 shows that the client was still running when the kill came and had not
        // ended by itself.
        EXPECT_EQ(WaitChild(pid, 10000), 128 + SIGKILL);
    }
    // Taken after the last victim is gone, so any growth from here is service given after the
    // kills.
    const unsigned before = served.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    for (auto& t : steady) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(served.load(), before) << "the steady clients kept being served after the kills";
    TestClient late(Device());
    EXPECT_TRUE(CheckedRequest(late, 1));
    EXPECT_EQ(host_.Stop(), 0) << host_.Stderr();
}

TEST_F(HostConcurrencyTest, SigtermUnloadsWhileClientsAreConnectedTheirNextRequestFails) {
    Serve();
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<TestClient>(Device()));
        // An answered request proves that the host has taken up the connection; connect alone can
        // succeed while it still waits in the listen queue.
        ASSERT_TRUE(CheckedRequest(*idle.back(), 0));
    }
    // A client process with the default SIGPIPE action: it must see a failed
    // request after the unload, not die.
    int toProbe[2], fromProbe[2];
    ASSERT_EQ(pipe(toProbe), 0);
    ASSERT_EQ(pipe(fromProbe), 0);
    const pid_t probe = fork();
    if (probe == 0) {
        dup2(toProbe[0], STDIN_FILENO);
        dup2(fromProbe[1], STDOUT_FILENO);
        // An ignored SIGPIPE would stay ignored across exec, so the default is set explicitly.
        signal(SIGPIPE, SIG_DFL);
        execl(HOST_PROBE_PATH, "host_probe", "--after-line", Device().c_str(), static_cast<char*>(nullptr));
        _exit(126);
    }
    close(toProbe[0]);
    // With the parent's write end closed, the read below sees end of file if the probe exits
    // without a word, instead of blocking.
    close(fromProbe[1]);
    char ready[8] = {};
    ASSERT_GT(read(fromProbe[0], ready, sizeof ready), 0);

    std::atomic<bool> busyFailed{false};
    std::thread busy([&] {
        TestClient client(Device());
        // The requests run in the loop condition; the first one without its expected answer ends
        // the loop.
        for (unsigned i = 0; i < 10000000 && CheckedRequest(client, i); ++i) {
        }
        busyFailed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Stopped before the join, because the busy client runs until the host stops answering.
    EXPECT_EQ(host_.Stop(SIGTERM), 0);
    busy.join();
    EXPECT_TRUE(busyFailed.load());
    EXPECT_FALSE(PathExists(Device()));
    EXPECT_NE(host_.Stderr().find("Successfully unload driver KTMOXPCI.sys."), std::string::npos) << host_.Stderr();
    for (auto& client : idle) EXPECT_FALSE(client->Call(CTL_GET_VERSION, {}, 4).has_value());

    // Releases the probe only now, so that its request meets a host that has already exited.
    ASSERT_EQ(write(toProbe[1], "go\n", 3), 3);
    EXPECT_EQ(WaitChild(probe, 10000), 0) << "the probe's request must fail without killing it";
    close(toProbe[1]);
    close(fromProbe[0]);
}

// Traced clients on two boards at once: the trace holds every access of every
// command, and each board's accesses in the order its client made them.
TEST_F(HostConcurrencyTest, TracedClientsOnTwoBoardsEachFindTheirAccessesInOrder) {
    WriteText(dir_ / "machine.json", R"({"slots": [{"slot": 4, "io_bases": ["0xD000", "0xD100"]},)"
                                     R"( {"slot": 5, "io_bases": ["0xD200", "0xD300"]}]})");
    const std::string trace = dir_ / "trace";
    ASSERT_TRUE(host_.StartServing({"--machine", dir_ / "machine.json", "--device", Device(), "--trace", trace}, Device(),
                                   dir_ / "host.log"))
        << ReadText(dir_ / "host.log");
    // Below 4096, so i & 0xFFF never wraps and every write of a client has its own value.
    constexpr unsigned kWrites = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (uint16_t board = 0; board < 2; ++board) {
        // board is captured by value, since the loop changes it while the threads run.
        clients.emplace_back([&, board] {
            TestClient client(Device());
            for (unsigned i = 0; i < kWrites; ++i) {
                const auto r = client.Command(board, cmd::MakeCommandWord(cmd::kDaWrite, 0), i & 0xFFF);
                if (!r || r->status != STATUS_SUCCESS) wrong.fetch_add(1);
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The trace is read only after the host has exited, when nothing more can be written to it.
    ASSERT_EQ(host_.Stop(), 0) << host_.Stderr();

    // D/A channel 0 of each board: its register window at 0xD100 or 0xD300, offset 0x20.
    const std::string daPorts[2] = {"W16 d120 ", "W16 d320 "};
    unsigned next[2] = {0, 0};
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        for (int board = 0; board < 2; ++board) {
            if (line.rfind(daPorts[board], 0) != 0) continue;
            char expected[8];
            // The port receives the value shifted left by one: write 5 appears as 000a, and the
            // last, 1999, as 0f9e.
            std::snprintf(expected, sizeof expected, "%04x", ((next[board] & 0xFFF) << 1));
            // The reset at load writes mid-scale first.
            if (next[board] == 0 && line.substr(9) != expected) continue;
            // After the first match no line for this port is skipped, so a lost, repeated or
            // swapped write fails here; the counts below catch writes missing at the end.
            EXPECT_EQ(line.substr(9), expected) << "board " << board << ", write " << next[board];
            ++next[board];
        }
    }
    EXPECT_EQ(next[0], kWrites);
    EXPECT_EQ(next[1], kWrites);
}

TEST_F(HostConcurrencyTest, SigintUnloadsLikeSigterm) {
    Serve();
    TestClient client(Device());
    ASSERT_TRUE(CheckedRequest(client, 0));
    // A host that did not handle SIGINT would be killed by it, and Stop would answer 128 + 2 =
    // 130.
    EXPECT_EQ(host_.Stop(SIGINT), 0);
    EXPECT_FALSE(PathExists(Device()));
    EXPECT_FALSE(client.Call(CTL_GET_VERSION, {}, 4).has_value());
}

}  // namespace
}  // namespace ktmox::test

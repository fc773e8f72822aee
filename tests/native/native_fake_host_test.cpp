// libktmox.so.1 against scripted hosts: an older host that runs no command lists,
// one that never answers a list, and one whose list reply is short.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "FakeHost.h"
#include "ktmox.h"

namespace {

using ktmox::test::FakeHost;

// A one-board driver as FakeHost plays it, with the window bases it accepted.
FakeHost::Action Driver(const std::vector<uint8_t>& request) {
    // The second word chooses the window: kSelectBaseAdr gets 0xD100, every other selector 0xD000.
    // It is handled ahead of DriverReply so that the two windows have different bases.
    if (FakeHost::Code(request) == ktmox::CTL_GET_BASE) {
        const uint32_t base = FakeHost::InputWord(request, 4) == ktmox::kSelectBaseAdr ? 0xD100 : 0xD000;
        return FakeHost::Answer(ktmox::STATUS_SUCCESS, FakeHost::Words({base}));
    }
    return FakeHost::DriverReply(request);
}

// Both entries address board 0, channel 1. The start yields no count, so a value can be checked
// only on list[1].
struct TwoEntries {
    TwoEntries() {
        ktmox_entry_set(&list[0], 0, KTMOX_OP_ENC_START, 1, 0);
        ktmox_entry_set(&list[1], 0, KTMOX_OP_ENC_READ, 1, 0);
    }
    ktmox_entry list[2];
};

TEST(NativeFakeHost, AnOlderHostWithoutListsServesSingleCalls) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return Driver(r); });
    ktmox_dev* dev = nullptr;
    ASSERT_EQ(ktmox_open(host.Path().c_str(), 5000, &dev), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_enc_start(dev, 0, 1), KTMOX_SUCCESS);
    TwoEntries two;
    // The handle has just served a single call, so the refusal concerns lists alone. Each entry
    // must carry the cause, since a caller may look at the entries and not at the return value.
    EXPECT_EQ(ktmox_list_run(dev, two.list, 2), KTMOX_E_NOT_SUPPORTED);
    EXPECT_EQ(two.list[0].error, KTMOX_E_NOT_SUPPORTED);
    EXPECT_EQ(two.list[1].error, KTMOX_E_NOT_SUPPORTED);
    uint32_t enc[KTMOX_CHANNELS];
    int32_t ad[KTMOX_CHANNELS];
    // A servo frame is refused like a list here, even when a null D/A pointer makes it read-only.
    EXPECT_EQ(ktmox_servo_frame(dev, 0, nullptr, enc, ad), KTMOX_E_NOT_SUPPORTED);
    ktmox_close(dev);
}

TEST(NativeFakeHost, AListNeverAnsweredTimesOutAndTheNextCallReconnects) {
    FakeHost host([](size_t connection, const std::vector<uint8_t>& r) {
        // Silence is limited to the first connection, so the retry below can succeed only over a
        // new one.
        if (connection == 0 && FakeHost::Code(r) == ktmox::CTL_COMMAND_LIST) return FakeHost::Silent();
        if (FakeHost::Code(r) == ktmox::CTL_COMMAND_LIST) {
            // The reply holds two words for each entry, status then result: {0, 0} for the start
            // and {0, 7} for the read, which is where the count of 7 comes from.
            return FakeHost::Answer(ktmox::STATUS_SUCCESS, FakeHost::Words({0, 0, 0, 7}));
        }
        return Driver(r);
    });
    ktmox_dev* dev = nullptr;
    // The short time-out of 300 ms bounds how long the silent list blocks the test.
    ASSERT_EQ(ktmox_open(host.Path().c_str(), 300, &dev), KTMOX_SUCCESS);
    TwoEntries two;
    EXPECT_EQ(ktmox_list_run(dev, two.list, 2), KTMOX_E_TIMEOUT);
    EXPECT_EQ(two.list[0].error, KTMOX_E_TIMEOUT);
    EXPECT_EQ(two.list[1].error, KTMOX_E_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(ktmox_list_run(dev, two.list, 2), KTMOX_SUCCESS);
    int32_t count = 0;
    EXPECT_EQ(ktmox_entry_value(&two.list[1], &count), KTMOX_SUCCESS);
    EXPECT_EQ(count, 7);
    // Index 1 picks the requests of the second connection, leaving out those of the open and of
    // the unanswered list.
    const std::vector<uint32_t> codes = host.Codes(1);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), ktmox::CTL_GET_BOARD_LIST) << "the table is read again first";
    EXPECT_EQ(codes.back(), ktmox::CTL_COMMAND_LIST) << "and the list sent once more only by the caller";
    ktmox_close(dev);
}

// A thread of the parent inside a call on the handle (waiting for a slow reply)
// when another thread forks: the child's first call on the same handle opens its
// own connection and returns; it does not wait for the parent's lock.
TEST(NativeFakeHost, AChildForkedWhileAnotherThreadIsInACallDoesNotHang) {
    std::atomic<bool> slow{false};
    FakeHost host([&](size_t connection, const std::vector<uint8_t>& r) {
        FakeHost::Action action = Driver(r);
        if (connection == 0 && slow && FakeHost::Code(r) == ktmox::CTL_COMMAND) action.delayMs = 1500;
        return action;
    });
    ktmox_dev* dev = nullptr;
    ASSERT_EQ(ktmox_open(host.Path().c_str(), 10000, &dev), KTMOX_SUCCESS);
    slow = true;
    std::thread busy([&] { EXPECT_EQ(ktmox_da_write(dev, 0, 1, 5), KTMOX_SUCCESS); });
    ASSERT_TRUE(host.WaitFor([&] { return host.Codes(0).back() == ktmox::CTL_COMMAND; }));
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);  // a hang ends the child, and the test fails on its status
        uint32_t version = 0;
        const int first = ktmox_driver_version(dev, &version);
        const int second = ktmox_da_write(dev, 0, 2, 7);
        _exit(first == KTMOX_SUCCESS && second == KTMOX_SUCCESS && version == ktmox::kInterfaceVersion ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    busy.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(host.Connections(), 2u) << "the child's own connection";
    ktmox_close(dev);
}

// A time-out below a millisecond, per handle: the late call fails with TIMEOUT
// and the next call goes out at once on a new connection.
TEST(NativeFakeHost, AMicrosecondTimeOutCostsOneCall) {
    std::atomic<int> commands{0};
    FakeHost host([&](size_t, const std::vector<uint8_t>& r) {
        FakeHost::Action action = Driver(r);
        if (FakeHost::Code(r) == ktmox::CTL_COMMAND && commands++ == 0) action.delayMs = 200;
        return action;
    });
    ktmox_dev* dev = nullptr;
    ASSERT_EQ(ktmox_open(host.Path().c_str(), 10000, &dev), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_set_timeout_us(dev, -1), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_set_timeout_us(nullptr, 10), KTMOX_E_BAD_ARGUMENT);
    ASSERT_EQ(ktmox_set_timeout_us(dev, 50000), KTMOX_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ktmox_da_write(dev, 0, 1, 5), KTMOX_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190)) << "did not wait for the reply";
    ASSERT_EQ(ktmox_set_timeout_us(dev, 0), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_da_write(dev, 0, 1, 6), KTMOX_SUCCESS) << "no hold-off after the time-out";
    ktmox_close(dev);
}

TEST(NativeFakeHost, AShortListReplyIsAProtocolError) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) {
        if (FakeHost::Code(r) == ktmox::CTL_COMMAND_LIST) {
            return FakeHost::Answer(ktmox::STATUS_SUCCESS, FakeHost::Words({0, 5}));  // one result for two entries
        }
        return Driver(r);
    });
    ktmox_dev* dev = nullptr;
    ASSERT_EQ(ktmox_open(host.Path().c_str(), 5000, &dev), KTMOX_SUCCESS);
    TwoEntries two;
    EXPECT_EQ(ktmox_list_run(dev, two.list, 2), KTMOX_E_PROTOCOL);
    // The second entry is the one whose two words are absent from the reply. It must not keep a
    // state that reads as success.
    EXPECT_EQ(two.list[1].error, KTMOX_E_PROTOCOL);
    ktmox_close(dev);
}

}  // namespace

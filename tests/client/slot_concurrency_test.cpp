// The request slot under attack and under load: a client that rewrites its
// slot at random while the host reads it, and one killed in mid-request, harm
// nobody else; run under ThreadSanitizer and AddressSanitizer too.
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "DeviceTransport.h"
#include "FakeHost.h"
#include "InProcessHost.h"
#include "RequestSlot.h"

namespace ktmox::client {
namespace {

using test::FakeHost;
using namespace std::chrono_literals;
namespace slot = proto::slot;

// A connection that opens its slot by hand and maps it: the test then does with
// the shared memory what a hostile client may.
struct RawSlotClient {
    explicit RawSlotClient(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
        uint8_t frame[proto::kRequestHeaderSize];
        proto::EncodeRequestHeader(frame, {CTL_OPEN_SLOT, 0, slot::kOpenSlotReplySize});
        if (send(fd, frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) return;
        uint8_t reply[64];
        iovec io{reply, sizeof reply};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(fd, &message, MSG_CMSG_CLOEXEC) <= 0) return;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return;
        int memfd = -1;
        std::memcpy(&memfd, CMSG_DATA(header), sizeof memfd);
        void* mapped = mmap(nullptr, slot::kSlotSize, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
        // The seals hold: the client cannot make the host's mapping fault.
        sealsHold = ftruncate(memfd, 0) != 0 && ftruncate(memfd, 2 * slot::kSlotSize) != 0;
        close(memfd);
        if (mapped != MAP_FAILED) base = static_cast<uint8_t*>(mapped);
    }
    ~RawSlotClient() {
        if (base != nullptr) munmap(base, slot::kSlotSize);
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    uint8_t* base = nullptr;
    bool sealsHold = false;
};

uint32_t Next(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state);
}

// One thread rewrites the whole slot at random, another posts requests in it
// (garbage, and commands for boards 1..3, with right and wrong lengths), while a
// well-behaved client on another connection checks every answer it gets from
// board 0: whatever the hostile client writes, it reaches only what its own
// requests address (here: boards that are absent) and cannot crash the host.
TEST(RequestSlotAttack, AClientThatScribblesOnItsSlotHarmsNobodyElse) {
    test::InProcessHost host;
    ASSERT_TRUE(host.Ready());
    RawSlotClient hostile(host.Path());
    ASSERT_NE(hostile.base, nullptr);
    EXPECT_TRUE(hostile.sealsHold);

    std::atomic<bool> stop{false};
    std::thread scribbler([&] {
        uint64_t state = 0x9E3779B97F4A7C15ull;
        while (!stop.load(std::memory_order_relaxed)) {
            const size_t at = (Next(state) % (slot::kSlotSize / 4)) * 4;
            slot::Word(hostile.base, at).store(Next(state), std::memory_order_relaxed);
        }
    });
    std::thread poster([&] {
        uint64_t state = 0xD1B54A32D192ED03ull;
        const uint8_t commands[] = {cmd::kAdConvert, cmd::kDaWrite, cmd::kEncLoad, cmd::kEncRead};
        while (!stop.load(std::memory_order_relaxed)) {
            uint8_t frame[proto::kRequestHeaderSize + 12];
            const uint32_t r = Next(state);
            const uint16_t word = cmd::MakeCommandWord(commands[r % 4], static_cast<uint8_t>(8 + (r >> 8) % 8));
            const uint32_t inLen = (r >> 16) % 3 == 0 ? Next(state) % 5000 : 12;
            proto::EncodeRequestHeader(frame, {(r >> 20) % 2 ? CTL_COMMAND : CTL_COMMAND_LIST, inLen, 8});
            proto::PutU32(frame + 12, 1 + (r >> 4) % 3);  // boards the host does not have
            proto::PutU32(frame + 16, word);
            proto::PutU32(frame + 20, Next(state) & 0xFFF);
            const uint32_t length = (r >> 24) % 4 == 0 ? Next(state) : static_cast<uint32_t>(sizeof frame);
            slot::Word(hostile.base, slot::kRequestAreaOffset).store(length, std::memory_order_relaxed);
            // Word by word, as the scribbler writes: the two threads race on purpose.
            for (size_t at = 0; at < sizeof frame; at += 4) {
                slot::Word(hostile.base, slot::kRequestAreaOffset + 4 + at)
                    .store(proto::GetU32(frame + at), std::memory_order_relaxed);
            }
            slot::Word(hostile.base, slot::kRequestSeqOffset).fetch_add(1 + Next(state) % 3);
            slot::FutexWake(hostile.base, slot::kRequestSeqOffset);
        }
    });

    DeviceTransport good({});
    ASSERT_TRUE(good.Connect(host.Path().c_str()).Ok());
    int wrong = 0;
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    uint32_t value = 1;
    while (std::chrono::steady_clock::now() < end) {
        value = value * 1103515245u + 12345u;
        const uint32_t count = value & 0xFFFFFF;
        const std::vector<uint8_t> load = FakeHost::Words({0, cmd::MakeCommandWord(cmd::kEncLoad, 3), count});
        const std::vector<uint8_t> read = FakeHost::Words({0, cmd::MakeCommandWord(cmd::kEncRead, 3), 0});
        uint8_t out[8] = {};
        const bool loaded = good.Request(CTL_COMMAND, load.data(), 12, out, 8).Ok();
        const Result r = good.Request(CTL_COMMAND, read.data(), 12, out, 8);
        wrong += loaded && r.Ok() && r.status == STATUS_SUCCESS && proto::GetU32(out) == count ? 0 : 1;
    }
    stop = true;
    scribbler.join();
    poster.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(good.OnSlot());
    EXPECT_EQ(host.OutsideAccesses(), 0u);

    // The hostile connection's end ends its thread in the host.
    close(hostile.fd);
    hostile.fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.Server().ConnectionCount() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(host.Server().ConnectionCount(), 1u);
}

// A client killed while it has requests in flight on its slot: its connection
// ends in the host, and the other clients are served throughout.
TEST(RequestSlotAttack, AClientKilledInMidRequestLeavesTheOthersServed) {
    test::InProcessHost host;
    ASSERT_TRUE(host.Ready());
    DeviceTransport good({});
    ASSERT_TRUE(good.Connect(host.Path().c_str()).Ok());
    uint8_t out[8] = {};
    ASSERT_TRUE(good.Request(CTL_GET_VERSION, nullptr, 0, out, 4).Ok());
    const pid_t child = fork();
    if (child == 0) {
        DeviceTransport busy({});
        if (!busy.Connect(host.Path().c_str()).Ok()) _exit(1);
        const std::vector<uint8_t> list = FakeHost::Words(
            {2, 0, cmd::MakeCommandWord(cmd::kAdConvert, 9), 0, 0, cmd::MakeCommandWord(cmd::kEncRead, 9), 0});
        for (;;) busy.Request(CTL_COMMAND_LIST, list.data(), static_cast<uint32_t>(list.size()), out, 8 * 2);
    }
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.Server().ConnectionCount() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(good.Request(CTL_GET_VERSION, nullptr, 0, out, 4).Ok());
    while (host.Server().ConnectionCount() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(host.Server().ConnectionCount(), 1u) << "the killed client's connection ended";
    EXPECT_TRUE(good.Request(CTL_GET_VERSION, nullptr, 0, out, 4).Ok());
}

}  // namespace
}  // namespace ktmox::client

// The platform layer: the error-code mapping and the socket device against a
// scripted peer on a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ControlCodes.h"
#include "DeviceProtocol.h"
#include "DevicePlatform.h"
#include "SocketDevice.h"

namespace ktmox::lib {
namespace {

TEST(ErrorFromStatus, MapsAsThePlatformDoes) {
    struct Case {
        uint32_t status;
        uint32_t error;
    };
    for (const Case c : {Case{STATUS_COMMAND_REFUSED, STATUS_COMMAND_REFUSED},
                         Case{STATUS_BOARD_INFO_SHORT_OUTPUT, STATUS_BOARD_INFO_SHORT_OUTPUT},
                         Case{0x20000001, 0x20000001}, Case{STATUS_NOT_IMPLEMENTED, 1},
                         Case{STATUS_INVALID_DEVICE_REQUEST, 1}, Case{STATUS_INVALID_PARAMETER, 87},
                         Case{0xC0000001, 317}, Case{0x80000005, 317}}) {
        EXPECT_EQ(ErrorFromStatus(c.status), c.error) << std::hex << c.status;
    }
}

TEST(DevicePath, EnvironmentOrDefault) {
    const char* saved = std::getenv("KTMOXPCI_DEVICE");
    const std::string keep = saved != nullptr ? saved : "";
    setenv("KTMOXPCI_DEVICE", "/tmp/x/KTMOXPCI", 1);
    EXPECT_STREQ(DevicePath(), "/tmp/x/KTMOXPCI");
    setenv("KTMOXPCI_DEVICE", "", 1);
    EXPECT_STREQ(DevicePath(), "/run/ktmoxpci/KTMOXPCI");
    unsetenv("KTMOXPCI_DEVICE");
    EXPECT_STREQ(DevicePath(), "/run/ktmoxpci/KTMOXPCI");
    if (saved != nullptr) {
        setenv("KTMOXPCI_DEVICE", keep.c_str(), 1);
    }
}

// A socket pair: the library's end and a peer that answers one frame per request.
class SocketDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        mine = fds[0];
        peer = fds[1];
    }
    void TearDown() override {
        if (peer >= 0) {
            close(peer);
        }
        close(mine);
    }
    // Serves one request: records it and sends `reply` as the whole frame.
    std::thread Serve(std::vector<uint8_t> reply, bool closeInstead = false) {
        return std::thread([this, reply, closeInstead] {
            uint8_t frame[proto::kMaxRequestSize];
            const ssize_t n = recv(peer, frame, sizeof(frame), 0);
            request.assign(frame, frame + std::max<ssize_t>(n, 0));
            if (closeInstead) {
                close(peer);
                peer = -1;
            } else {
                send(peer, reply.data(), reply.size(), 0);
            }
        });
    }
    static std::vector<uint8_t> Frame(uint32_t status, uint32_t information, std::vector<uint8_t> payload) {
        std::vector<uint8_t> f(8);
        proto::EncodeReplyHeader(f.data(), {status, information});
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    }
    bool Call(uint32_t outLen, uint8_t* out, uint32_t* returned) {
        const uint8_t in[4] = {1, 2, 3, 4};
        return device.Control(mine, CTL_COMMAND, in, sizeof(in), out, outLen, returned);
    }

    SocketDevice device;
    int mine = -1;
    int peer = -1;
    std::vector<uint8_t> request;
};

TEST_F(SocketDeviceTest, OneFrameEachWay) {
    std::thread t = Serve(Frame(0, 3, {7, 8, 9}));
    uint8_t out[8] = {};
    uint32_t returned = 99;
    EXPECT_TRUE(Call(sizeof(out), out, &returned));
    t.join();
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(out[3], 0);
    const std::vector<uint8_t> expected = {0x30, 0x20, 0x22, 0, 4, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(request, expected);
}

TEST_F(SocketDeviceTest, FailedStatusSetsTheLastErrorAndWritesNothing) {
    std::thread t = Serve(Frame(STATUS_NOT_IMPLEMENTED, 0, {}));
    uint8_t out[8] = {5};
    uint32_t returned = 99;
    SetLastError(0);
    EXPECT_FALSE(Call(sizeof(out), out, &returned));
    t.join();
    EXPECT_EQ(GetLastError(), kErrorInvalidFunction);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(out[0], 5);
}

TEST_F(SocketDeviceTest, BrokenConnectionIsError109) {
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        bool close;
    };
    const std::vector<Case> cases = {
        {"peer closes", {}, true},
        {"frame shorter than its header", {0, 0, 0}, false},
        {"more bytes than asked for", Frame(0, 9, std::vector<uint8_t>(9)), false},
        {"frame size contradicts its header", Frame(0, 4, {1, 2}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (peer < 0) {
            TearDown();
            SetUp();
        }
        std::thread t = Serve(c.reply, c.close);
        uint8_t out[8] = {};
        uint32_t returned = 0;
        EXPECT_FALSE(Call(sizeof(out), out, &returned));
        t.join();
        EXPECT_EQ(GetLastError(), kErrorBrokenPipe);
    }
    // Sending to a closed peer: no SIGPIPE, the same error.
    close(peer);
    peer = -1;
    uint32_t returned = 0;
    uint8_t out[8];
    EXPECT_FALSE(Call(sizeof(out), out, &returned));
    EXPECT_EQ(GetLastError(), kErrorBrokenPipe);
}

// Threads of one process share the handle: each must get the reply to its own request.
TEST_F(SocketDeviceTest, ThreadsSharingTheHandleGetTheirOwnReplies) {
    std::thread echo([this] {
        uint8_t frame[proto::kMaxRequestSize];
        for (;;) {
            const ssize_t n = recv(peer, frame, sizeof(frame), 0);
            if (n <= 0) {
                return;
            }
            // Answer with the request's input as the output.
            const uint32_t inLen = proto::DecodeRequestHeader(frame).inLen;
            uint8_t reply[proto::kMaxReplySize];
            proto::EncodeReplyHeader(reply, {0, inLen});
            std::memcpy(reply + 8, frame + 12, inLen);
            std::this_thread::yield();
            send(peer, reply, 8 + inLen, 0);
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> mixed{0};
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &mixed] {
            for (uint32_t i = 0; i < 2000; ++i) {
                uint8_t in[4], out[4] = {};
                proto::PutU32(in, t << 24 | i);
                uint32_t returned = 0;
                if (!device.Control(mine, CTL_COMMAND, in, 4, out, 4, &returned) || proto::GetU32(out) != (t << 24 | i)) {
                    ++mixed;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    shutdown(mine, SHUT_RDWR);
    echo.join();
    EXPECT_EQ(mixed.load(), 0);
}

TEST(SocketDeviceOpen, MissingOrUnusablePath) {
    SocketDevice device;
    EXPECT_EQ(device.Open("/nonexistent-dir/KTMOXPCI"), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    EXPECT_EQ(device.Open(std::string(200, 'x').c_str()), kInvalidHandle);
    EXPECT_EQ(GetLastError(), 206u);
}

}  // namespace
}  // namespace ktmox::lib

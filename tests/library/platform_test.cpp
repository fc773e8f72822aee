// The platform layer: the error-code mappings, the environment, and the socket
// device against fake hosts.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ControlCodes.h"
#include "DevicePlatform.h"
#include "DeviceProtocol.h"
#include "FakeHost.h"
#include "InProcessDevice.h"
#include "KtMoxPci.h"
#include "SocketDevice.h"

namespace ktmox::lib {
namespace {

using ::ktmox::test::FakeHost;

// Checks how the library turns driver statuses, environment values and connection failures into
// the error codes and results its callers see. The mappings are tables of cases; the socket device
// talks over real sockets to a FakeHost whose callback decides each reply. The last test goes
// through the exported calls: it installs its own device in the library, runs attach and detach by
// hand, and must put the shared library state and the environment back at the end.
TEST(ErrorFromStatus, MapsAsThePlatformDoes) {
    struct Case {
        uint32_t status;
        uint32_t error;
    };
    // The first three statuses come through unchanged, the next three have codes of their own, and
    // the last two, which have none, both fall to 317.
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
    // A copy, because the pointer from getenv may no longer be good once setenv changes the
    // variable.
    const std::string keep = saved != nullptr ? saved : "";
    setenv("KTMOXPCI_DEVICE", "/tmp/x/KTMOXPCI", 1);
    EXPECT_STREQ(DevicePath(), "/tmp/x/KTMOXPCI");
    // An empty value counts as unset. Each check follows a change of the variable, so DevicePath
    // has to look at the environment afresh on each call.
    setenv("KTMOXPCI_DEVICE", "", 1);
    EXPECT_STREQ(DevicePath(), "/run/ktmoxpci/KTMOXPCI");
    unsetenv("KTMOXPCI_DEVICE");
    EXPECT_STREQ(DevicePath(), "/run/ktmoxpci/KTMOXPCI");
    // If the variable was not set before, the unsetenv above has already restored that.
    if (saved != nullptr) {
        setenv("KTMOXPCI_DEVICE", keep.c_str(), 1);
    }
}

TEST(DeviceTimeoutMs, EnvironmentOrDefault) {
    struct Case {
        const char* value;  // nullptr: unset
        uint32_t ms;
    };
    // "0" is a valid number and is kept, while an empty, non-numeric or negative value gives the
    // default of 2000.
    for (const Case c : {Case{nullptr, 2000}, Case{"250", 250}, Case{"0", 0}, Case{"", 2000}, Case{"fast", 2000},
                         Case{"-5", 2000}}) {
        if (c.value != nullptr) {
            setenv("KTMOXPCI_TIMEOUT_MS", c.value, 1);
        } else {
            unsetenv("KTMOXPCI_TIMEOUT_MS");
        }
        EXPECT_EQ(DeviceTimeoutMs(), c.ms) << (c.value != nullptr ? c.value : "(unset)");
    }
    // Without this the last value, "-5", would stay in the environment for later tests in this
    // process.
    unsetenv("KTMOXPCI_TIMEOUT_MS");
}

TEST(ErrorFromCause, EachCauseHasThePlatformsCode) {
    using client::Cause;
    struct Case {
        Cause cause;
        uint32_t error;
    };
    // Plain numbers pin the codes themselves; comparing with the library's named constants would
    // not notice a constant with a wrong value.
    for (const Case c : {Case{Cause::kNoHost, 2}, Case{Cause::kAccessDenied, 5}, Case{Cause::kPathTooLong, 206},
                         Case{Cause::kTimedOut, 1460}, Case{Cause::kConnectionLost, 109},
                         Case{Cause::kBadRequest, 87}, Case{Cause::kNoResources, 8}, Case{Cause::kNotOpen, 6},
                         Case{Cause::kFailed, 31}}) {
        EXPECT_EQ(ErrorFromCause(c.cause), c.error) << client::CauseText(c.cause);
    }
}

// The socket device against a fake host: the platform's answers for each outcome.
class SocketDeviceTest : public ::testing::Test {
protected:
    // The output size is fixed at 8, so out must point to at least that many bytes.
    bool Call(SocketDevice& device, DeviceHandle handle, uint8_t* out, uint32_t* returned) {
        const uint8_t in[4] = {1, 2, 3, 4};
        return device.Control(handle, CTL_COMMAND, in, sizeof(in), out, 8, returned);
    }
};

TEST_F(SocketDeviceTest, AnswersAndFailuresInThePlatformsTerms) {
    struct Case {
        const char* what;
        FakeHost::Action action;
        bool ok;
        uint32_t error;
        // A refusal is still a complete answer and keeps the connection. A hang-up, a malformed
        // frame or a time-out ends it.
        bool staysConnected;
    };
    const Case cases[] = {
        {"success", FakeHost::Answer(STATUS_SUCCESS, {7, 8, 9}), true, 0, true},
        {"not implemented", FakeHost::Answer(STATUS_NOT_IMPLEMENTED), false, kErrorInvalidFunction, true},
        {"driver refusal", FakeHost::Answer(STATUS_COMMAND_REFUSED), false, STATUS_COMMAND_REFUSED, true},
        {"host closes", FakeHost::Hangup(), false, kErrorBrokenPipe, false},
        {"frame contradicts its header", {FakeHost::Action::kReply, {0, 0, 0, 0, 4, 0, 0, 0, 1}, 0}, false,
         kErrorBrokenPipe, false},
        {"no answer in time", FakeHost::Silent(), false, kErrorTimeout, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh host and device, since half of the outcomes drop the connection.
        // The host gives the same action for every request.
        FakeHost host([&](size_t, const std::vector<uint8_t>&) { return c.action; });
        SocketDevice device(200);
        const DeviceHandle handle = device.Open(host.Path().c_str());
        // Opening has to succeed in every case, even with a host that will stay silent, so it
        // cannot depend on an answer to a request.
        ASSERT_NE(handle, kInvalidHandle);
        // The fives and the 99 are marks: a failed call must leave the buffer alone but still set
        // the returned size to 0.
        uint8_t out[8] = {5, 5, 5, 5, 5, 5, 5, 5};
        uint32_t returned = 99;
        // Cleared so that a code left by the previous case cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(Call(device, handle, out, &returned), c.ok);
        if (c.ok) {
            // The size is that of the three-byte answer, not of the eight-byte buffer.
            EXPECT_EQ(returned, 3u);
            EXPECT_EQ(out[2], 9);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(returned, 0u);
            EXPECT_EQ(out[0], 5) << "nothing written";
        }
        EXPECT_EQ(device.Connected(handle), c.staysConnected);
        device.Close(handle);
    }
}

TEST(SocketDeviceOpen, MissingOrUnusablePath) {
    SocketDevice device;
    EXPECT_EQ(device.Open("/nonexistent-dir/KTMOXPCI"), kInvalidHandle);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    // A Linux socket address holds 108 bytes of path, so 200 characters cannot fit. The error is
    // the same 206 that Cause::kPathTooLong maps to.
    EXPECT_EQ(device.Open(std::string(200, 'x').c_str()), kInvalidHandle);
    EXPECT_EQ(GetLastError(), 206u);
}

// A host restarted under the library: the request in flight fails, the next
// call reconnects at once on the same handle and the board table is read again,
// from the new host.
TEST(SocketDeviceReconnect, ReadsTheBoardTableAgainAndKeepsTheHandle) {
    std::atomic<bool> restarted{false};
    FakeHost host([&](size_t connection, const std::vector<uint8_t>& r) {
        // Only the first connection breaks, and only on a command, so the attach before it and
        // everything after the reconnect get proper replies.
        if (connection == 0 && FakeHost::Code(r) == CTL_COMMAND) {
            restarted = true;
            return FakeHost::Hangup();
        }
        // The board id tells the two tables apart: 0x0101 was read on the first connection, 0x0777
        // on a later one.
        return FakeHost::DriverReply(r, connection == 0 ? 0x0101 : 0x0777);
    });
    // Must be set before RunAttach, which opens the device at this path.
    setenv("KTMOXPCI_DEVICE", host.Path().c_str(), 1);
    SocketDevice device(2000);
    test::UseDevice(&device);
    test::ResetLibraryState();
    test::RunAttach();
    const int handle = GetVxdHandle();
    ASSERT_NE(handle, -1);
    EXPECT_EQ(GetMoxIDEx(0), 0x0101);

    // Here 0 is the answer of a failed command, as the host hangs up on it; from GetVxdVersion
    // below, 0 means success.
    EXPECT_EQ(SendCmd(0, 0x40), 0);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(GetMoxIDEx(0), 0x0101) << "the table stands while the connection is down";
    uint32_t version = 0;
    // This call brings the reconnect: the version, list and info requests renew the table first,
    // then the caller's own version request goes out, which makes the four codes checked on
    // connection 1.
    EXPECT_EQ(GetVxdVersion(&version), 0);
    EXPECT_EQ(version, kInterfaceVersion);
    EXPECT_EQ(GetMoxIDEx(0), 0x0777);
    EXPECT_EQ(GetMoxNoEx(0x0777), 0);
    // A program that stored the handle can go on using it after a host restart.
    EXPECT_EQ(GetVxdHandle(), handle);
    EXPECT_EQ(host.Codes(1), (std::vector<uint32_t>{CTL_GET_VERSION, CTL_GET_BOARD_LIST, CTL_GET_BOARD_INFO,
                                                     CTL_GET_VERSION}));
    // Detach has to run while the device is still installed, as its release request goes out on
    // the new connection.
    test::RunDetach();
    EXPECT_EQ(host.Codes(1).back(), CTL_RELEASE_IRQ);
    test::ResetLibraryState();
    // The device is a local of this test, so the library must not keep a pointer to it.
    test::UseDevice(nullptr);
    unsetenv("KTMOXPCI_DEVICE");
}

}  // namespace
}  // namespace ktmox::lib

// Descriptors passed with replies: a host request handler attaches one to its
// reply, the client transport hands it to the caller that asked for one and
// closes every other one it receives.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ControlCodes.h"
#include "DeviceTransport.h"
#include "InProcessHost.h"

namespace ktmox::client {
namespace {

// A code outside the driver's table that the test's host answers itself.
constexpr uint32_t kPassCode = BufferedCode(0x9FF);

size_t OpenDescriptors() {
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
    return n;
}

host::ServerSettings PassingAMemfd() {
    host::ServerSettings settings;
    settings.hostRequest = [](DeviceRequest& request, host::RequestContext& context) {
        if (request.code != kPassCode) return false;
        const int fd = memfd_create("ktmox-test", MFD_CLOEXEC);
        const char text[] = "passed";
        if (fd < 0 || write(fd, text, sizeof text) != static_cast<ssize_t>(sizeof text)) return false;
        context.replyFd = fd;
        request.status = STATUS_SUCCESS;
        request.information = 4;
        request.systemBuffer[0] = 0x2A;
        return true;
    };
    return settings;
}

TEST(FdPassing, TheDescriptorAttachedToAReplyReachesTheCallerThatAsks) {
    test::InProcessHost host(PassingAMemfd());
    ASSERT_TRUE(host.Ready());
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());

    uint8_t out[4] = {};
    int fd = -1;
    const Result r = transport.RequestWithDescriptor(kPassCode, nullptr, 0, out, sizeof out, &fd);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 4u);
    EXPECT_EQ(out[0], 0x2A);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char text[8] = {};
    EXPECT_EQ(pread(fd, text, sizeof text, 0), 7);
    EXPECT_STREQ(text, "passed");
    close(fd);

    // A reply without one: -1, and the driver's requests still go their way.
    uint8_t version[4] = {};
    fd = 5;
    ASSERT_TRUE(transport.RequestWithDescriptor(CTL_GET_VERSION, nullptr, 0, version, 4, &fd).Ok());
    EXPECT_EQ(fd, -1);
}

TEST(FdPassing, ADescriptorNobodyAskedForIsClosed) {
    test::InProcessHost host(PassingAMemfd());
    ASSERT_TRUE(host.Ready());
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    uint8_t out[4] = {};
    ASSERT_TRUE(transport.Request(kPassCode, nullptr, 0, out, sizeof out).Ok());
    usleep(20000);
    const size_t before = OpenDescriptors();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(transport.Request(kPassCode, nullptr, 0, out, sizeof out).Ok());
    // The host closes its copy just after it sent the reply: give it a moment.
    for (int i = 0; i < 200 && OpenDescriptors() != before; ++i) usleep(10000);
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace ktmox::client

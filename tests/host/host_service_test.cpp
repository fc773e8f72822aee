// ktmoxpcid under systemd, as far as it shows without systemd: the socket a socket
// unit passes (LISTEN_FDS), the readiness and stopping notices (NOTIFY_SOCKET), and
// log lines written once, with their priority, when stderr is the journal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "ControlCodes.h"
#include "HostOptions.h"
#include "HostProcess.h"
#include "TestClient.h"

namespace ktmox::test {
namespace {

int BoundSocket(int type, const std::string& path) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What a socket unit makes of ListenSequentialPacket=: a listening socket on the path.
int ListeningSocket(const std::string& path) {
    const int fd = BoundSocket(SOCK_SEQPACKET, path);
    if (fd >= 0) listen(fd, 16);
    return fd;
}

// The service manager's end of NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path), fd_(BoundSocket(SOCK_DGRAM, path)) {}
    ~NotifySocket() {
        if (fd_ >= 0) close(fd_);
    }
    const std::string& Path() const { return path_; }
    // The next notice, or "" when none comes in time.
    std::string Next(int timeoutMs = 20000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return "";
        char message[1024];
        const ssize_t got = recv(fd_, message, sizeof message, 0);
        return got > 0 ? std::string(message, static_cast<size_t>(got)) : "";
    }

private:
    std::string path_;
    int fd_;
};

class HostServiceTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir_ / "run"); }
    std::string Device() const { return dir_ / "run/KTMOXPCI"; }
    TempDir dir_;
};

TEST_F(HostServiceTest, APassedSocketIsServedItsFileLeftToTheSocketUnitAndReadinessReported) {
    const int listener = ListeningSocket(Device());
    ASSERT_GE(listener, 0);
    NotifySocket notify(dir_ / "notify");
    HostProcess host;
    host.PassDescriptors({listener});
    host.SetEnv("NOTIFY_SOCKET", notify.Path());
    // The command sees neither the passed socket nor the notification socket: they are the host's.
    const std::string command = "echo \"command sees ${NOTIFY_SOCKET-no NOTIFY_SOCKET}, ${LISTEN_FDS-no LISTEN_FDS}\" >&2; "
                                "exec sleep 1000";
    ASSERT_TRUE(host.Start({"--simulate", "--device", Device(), "--", "/bin/sh", "-c", command}, dir_ / "host.log"));
    close(listener);  // the host holds its own copy, as systemd does
    EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=serving " + Device() + " (1 board)") << host.Stderr();
    EXPECT_TRUE(TestClient(Device()).Call(CTL_GET_VERSION, {}, kVersionReplySize).has_value());
    EXPECT_FALSE(PathExists(Device() + ".lock")) << "the socket unit keeps hosts apart";

    ASSERT_TRUE(host.WaitForOutput("command sees"));
    EXPECT_EQ(host.Stop(), 0) << host.Stderr();
    EXPECT_EQ(notify.Next(), "STOPPING=1");
    EXPECT_TRUE(PathExists(Device())) << "the socket file is the socket unit's to remove";
    const std::string log = host.Stderr();
    EXPECT_NE(log.find("Successfully unload"), std::string::npos) << log;
    EXPECT_NE(log.find("command sees no NOTIFY_SOCKET, no LISTEN_FDS"), std::string::npos) << log;
}

TEST_F(HostServiceTest, WhatIsNotOneListeningSeqpacketSocketIsRefused) {
    const struct {
        const char* what;
        std::function<std::vector<int>(const std::string& dir)> make;
        std::vector<std::string> extra;
        const char* says;
    } cases[] = {
        {"a stream socket",
         [](const std::string& dir) {
             const int fd = BoundSocket(SOCK_STREAM, dir + "/KTMOXPCI");
             listen(fd, 4);
             return std::vector<int>{fd};
         },
         {}, "not a listening AF_UNIX SOCK_SEQPACKET socket"},
        {"a seqpacket socket that does not listen",
         [](const std::string& dir) { return std::vector<int>{BoundSocket(SOCK_SEQPACKET, dir + "/KTMOXPCI")}; }, {},
         "not a listening AF_UNIX SOCK_SEQPACKET socket"},
        {"a regular file",
         [](const std::string& dir) {
             return std::vector<int>{open((dir + "/file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
         },
         {}, "not a listening AF_UNIX SOCK_SEQPACKET socket"},
        {"two sockets",
         [](const std::string& dir) {
             return std::vector<int>{ListeningSocket(dir + "/KTMOXPCI"), ListeningSocket(dir + "/other")};
         },
         {}, "passed 2 descriptors"},
        {"a socket on another path than --device",
         [](const std::string& dir) { return std::vector<int>{ListeningSocket(dir + "/other")}; }, {"--device", ""},
         "the socket passed by the service manager is "},
        {"a socket and --group", [](const std::string& dir) { return std::vector<int>{ListeningSocket(dir + "/KTMOXPCI")}; },
         {"--group", "root"}, "--group: the passed socket's group is the socket unit's"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = dir_ / ("case" + std::to_string(n++));
        std::filesystem::create_directories(dir);
        const std::vector<int> fds = c.make(dir);
        for (int fd : fds) ASSERT_GE(fd, 0);
        std::vector<std::string> args = {"--simulate"};
        for (const std::string& arg : c.extra) args.push_back(arg.empty() ? dir + "/KTMOXPCI" : arg);
        HostProcess host;
        host.PassDescriptors(fds);
        ASSERT_TRUE(host.Start(args, dir + "/host.log"));
        for (int fd : fds) close(fd);
        EXPECT_EQ(host.Wait(), host::kExitUsage) << host.Stderr();
        EXPECT_NE(host.Stderr().find(c.says), std::string::npos) << host.Stderr();
        EXPECT_EQ(host.Stderr().find("event 0x"), std::string::npos) << "no driver load may start: " << host.Stderr();
    }
}

// The service unit's sandbox, as far as it can be had without systemd: no
// capability, no new privileges, a read-only file system, no network, its own IPC
// and host name. The simulated machine serves the passed socket all the same.
TEST_F(HostServiceTest, TheSimulatedMachineServesInsideTheServicesSandbox) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the namespaces";
    for (const char* tool : {"/usr/bin/unshare", "/usr/bin/setpriv"}) {
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    const int listener = ListeningSocket(Device());
    ASSERT_GE(listener, 0);
    NotifySocket notify(dir_ / "notify");
    HostProcess host;
    host.PassDescriptors({listener});
    host.SetEnv("NOTIFY_SOCKET", notify.Path());
    host.StderrAsJournal();
    // Each program execs the next in its place: the host keeps the pid LISTEN_PID names.
    host.SetWrapper({"/usr/bin/unshare", "--mount", "--net", "--ipc", "--uts", "--propagation", "private", "/bin/sh",
                     "-c", "mount -o remount,bind,ro / && exec \"$0\" \"$@\"", "/usr/bin/setpriv", "--no-new-privs",
                     "--bounding-set=-all", "--inh-caps=-all", "--ambient-caps=-all", "--"});
    ASSERT_TRUE(host.Start({"--simulate"}, dir_ / "host.log"));
    close(listener);
    ASSERT_EQ(notify.Next(), "READY=1\nSTATUS=serving " + Device() + " (1 board)") << host.Stderr();
    TestClient client(Device());
    const auto version = client.Call(CTL_GET_VERSION, {}, kVersionReplySize);
    ASSERT_TRUE(version.has_value()) << host.Stderr();
    EXPECT_EQ(version->U32(0), kInterfaceVersion);
    const std::string status = ReadText("/proc/" + std::to_string(host.Pid()) + "/status");
    EXPECT_NE(status.find("CapEff:\t0000000000000000"), std::string::npos) << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
    EXPECT_EQ(host.Stop(), 0) << host.Stderr();
    EXPECT_EQ(notify.Next(), "STOPPING=1");
}

// With stderr on the journal every line carries its priority and none the
// program's name (the journal adds it); nothing is also sent to syslog, which the
// log writer's own test shows.
TEST_F(HostServiceTest, UnderTheJournalEveryLineCarriesItsPriority) {
    HostProcess host;
    host.StderrAsJournal();
    ASSERT_TRUE(host.StartServing({"--simulate", "--device", Device()}, Device(), dir_ / "host.log"));
    ASSERT_TRUE(host.WaitForOutput("serving"));
    EXPECT_EQ(host.Stop(), 0);
    const std::string log = host.Stderr();
    EXPECT_NE(log.find("<6>event 0x60070001 informational: Successfully load driver KtMoxPci.sys.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("<6>serving " + Device() + " (1 board)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("<6>event 0x60070002 informational: Successfully unload driver KTMOXPCI.sys.\n"),
              std::string::npos)
        << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << line;
        EXPECT_EQ(line.find("ktmoxpcid: "), std::string::npos) << line;
    }

    HostProcess bad;
    bad.StderrAsJournal();
    ASSERT_TRUE(bad.Start({"--colour"}, dir_ / "bad.log"));
    EXPECT_EQ(bad.Wait(), host::kExitUsage);
    EXPECT_EQ(bad.Stderr(), "<3>unrecognized option '--colour'\n<3>Try 'ktmoxpcid --help' for more information.\n");
}

}  // namespace
}  // namespace ktmox::test

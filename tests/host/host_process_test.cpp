// ktmoxpcid as a process: its socket file, its refusals, its command line, its
// trace and the command it runs, all seen from outside as a client sees them.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "HostOptions.h"
#include "HostProcess.h"
#include "PackageVersion.h"
#include "TestClient.h"

namespace ktmox::test {
namespace {

// A host on the default simulated board, in a directory of its own.
class HostTest : public ::testing::Test {
protected:
    // The socket lies in a subdirectory that the fixture does not create, so a plain Serve() also
    // makes the host create it. Tests that need a file in place before the host starts must create
    // "run" themselves.
    std::string Device() const { return dir_ / "run/KTMOXPCI"; }
    std::string Log() const { return dir_ / "host.log"; }
    // The extra options follow the default ones. A failed ASSERT here returns from this function
    // only, so the test body goes on after a host that did not start; the log is printed to show
    // why.
    void Serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--simulate", "--device", Device()};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(host_.StartServing(args, Device(), Log())) << ReadText(Log());
    }
    // Members are destroyed in reverse order, so the host object goes before the directory that
    // holds its socket, log and trace. Swapping the two declarations would turn that round.
    TempDir dir_;
    HostProcess host_;
};

TEST_F(HostTest, MalformedFramesAreAnsweredAndTheConnectionStaysUsable) {
    Serve();
    TestClient client(Device());
    ASSERT_TRUE(client.Connected());
    const std::vector<std::vector<uint8_t>> malformed = {
        std::vector<uint8_t>(5, 0),                                // short
        TestClient::Frame(CTL_GET_VERSION, std::vector<uint8_t>(proto::kMaxTransfer + 100, 0), 4),  // oversize
        [] {  // inLen says 8, the message carries 4
            auto f = TestClient::Frame(CTL_COMMAND, {0, 0, 0, 0}, 8);
            // Overwrites the input length at offset 4 with 8 while only four payload bytes follow,
            // so a host that believed the header would read past the end of the message.
            proto::PutU32(&f[4], 8);
            return f;
        }(),
        {},  // empty
    };
    // The same connection carries all the bad frames, and each is followed by a good request. A
    // reply that was left over, or sent twice, would be taken for the version reply and fail the
    // checks below.
    for (const auto& frame : malformed) {
        // On a SOCK_SEQPACKET socket, the type used in this file, recv returns 0 both for an empty
        // message and for a closed peer. The empty entry therefore requires an answer where a host
        // could easily take the client for gone.
        ASSERT_TRUE(client.SendRaw(frame));
        const auto reply = client.ReceiveReply();
        ASSERT_TRUE(reply) << "no answer to a frame of " << frame.size() << " bytes";
        EXPECT_EQ(reply->status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(reply->information, 0u);
        const auto version = client.Call(CTL_GET_VERSION, {}, kVersionReplySize);
        ASSERT_TRUE(version);
        EXPECT_EQ(version->status, STATUS_SUCCESS);
        EXPECT_EQ(version->U32(0), kInterfaceVersion);
    }
    EXPECT_EQ(host_.Stop(), 0);
}

std::vector<gid_t> SupplementaryGroups() {
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    return groups;
}

// A group the host may give its socket to other than its own: any group for root,
// else one of the user's supplementary groups; "" when there is none.
std::string GroupOtherThanOurOwn() {
    if (geteuid() == 0) {
        const group* nogroup = getgrnam("nogroup");
        return nogroup != nullptr ? nogroup->gr_name : "";
    }
    for (const gid_t gid : SupplementaryGroups()) {
        const group* g = getgrgid(gid);
        if (gid != getegid() && g != nullptr) return g->gr_name;
    }
    return "";
}

TEST_F(HostTest, SocketFileHasMode0660AndTheChosenGroupInANewDirectory) {
    const std::string groupName = GroupOtherThanOurOwn();
    if (groupName.empty()) GTEST_SKIP() << "this user is in no group besides its own to give the socket to";
    const gid_t chosen = getgrnam(groupName.c_str())->gr_gid;
    // A strict umask in the host's environment changes none of the modes.
    const mode_t callersMask = umask(077);
    Serve({"--group", groupName});
    umask(callersMask);
    struct stat dirInfo {}, info {};
    ASSERT_EQ(stat((dir_ / "run").c_str(), &dirInfo), 0);
    EXPECT_EQ(dirInfo.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat(Device().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, chosen);
    // The device path and its lock file are left in the directory: the temporary name is gone.
    std::set<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "run")) entries.insert(e.path().filename());
    EXPECT_EQ(entries, (std::set<std::string>{"KTMOXPCI", "KTMOXPCI.lock"}));

    EXPECT_EQ(host_.Stop(), 0);
    EXPECT_FALSE(PathExists(Device())) << "the socket file must go at unload";
    EXPECT_FALSE(PathExists(Device() + ".lock")) << "and its lock file with it";
    const std::string log = host_.Stderr();
    EXPECT_NE(log.find("event 0x60070001 informational: Successfully load driver KtMoxPci.sys."), std::string::npos);
    EXPECT_NE(log.find("event 0x60070002 informational: Successfully unload driver KTMOXPCI.sys."), std::string::npos);
}

TEST_F(HostTest, WithoutGroupOptionTheSocketGetsKtmoxpciOrTheHostsGroup) {
    Serve();
    struct stat info {};
    ASSERT_EQ(lstat(Device().c_str(), &info), 0);
    const group* ktmoxpci = getgrnam("ktmoxpci");
    // Only root or a member may give a file to the group.
    const std::vector<gid_t> ours = SupplementaryGroups();
    const bool mayGiveIt = ktmoxpci != nullptr && (geteuid() == 0 || getegid() == ktmoxpci->gr_gid ||
                                                   std::find(ours.begin(), ours.end(), ktmoxpci->gr_gid) != ours.end());
    EXPECT_EQ(info.st_gid, mayGiveIt ? ktmoxpci->gr_gid : getegid());
}

// A user outside the ktmoxpci group cannot give a file to it: without --group, that
// user's host serves a device of its own with its own group, as where no such group exists.
TEST_F(HostTest, WithoutGroupOptionAHostOutsideKtmoxpciGivesTheSocketItsOwnGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the host as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    if (getgrnam("ktmoxpci") == nullptr) GTEST_SKIP() << "no group 'ktmoxpci' on this machine";
    constexpr uid_t kOther = 65534;
    chmod(dir_.Path().c_str(), 0755);
    const std::string home = dir_ / "other";
    std::filesystem::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), kOther, kOther), 0);
    const std::string device = home + "/run/KTMOXPCI";
    const std::string log = dir_ / "other.log";
    ReachableCopies copies;
    const std::string hostCopy = copies.Of(HostBinary());
    ASSERT_FALSE(hostCopy.empty());
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", hostCopy.c_str(),
              "--simulate", "--device", device.c_str(), "--", "/usr/bin/stat", "-c", "group %g", device.c_str(),
              static_cast<char*>(nullptr));
        _exit(126);
    }
    EXPECT_EQ(WaitChild(pid, 20000), 0) << ReadText(log);
    EXPECT_NE(ReadText(log).find("group 65534\n"), std::string::npos) << ReadText(log);
}

TEST_F(HostTest, StaleSocketIsReplacedLiveOneMakesASecondHostRefuse) {
    // A socket file nobody listens on, as a crashed host leaves it.
    std::filesystem::create_directories(dir_ / "run");
    const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and at most its size less one is copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, Device().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket does not unlink its file. What remains is a socket file on which a
    // connect is refused, the sign by which a stale one can be told from a live one.
    close(stale);

    Serve();
    EXPECT_TRUE(TestClient(Device()).Call(CTL_GET_VERSION, {}, 4).has_value());

    // Same path, but now with a live host behind it. The second host has to find this out before
    // it starts to load, which is why its output may hold no event line at all.
    const HostRun second = RunHost({"--simulate", "--device", Device()}, dir_);
    EXPECT_EQ(second.exitStatus, host::kExitDeviceBusy);
    EXPECT_NE(second.output.find("another driver host already serves"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("event 0x"), std::string::npos) << "no driver load may start: " << second.output;
    EXPECT_TRUE(TestClient(Device()).Call(CTL_GET_VERSION, {}, 4).has_value()) << "the first host must keep serving";
}

TEST_F(HostTest, APathThatIsNoSocketIsNeverReplaced) {
    std::filesystem::create_directories(dir_ / "run");
    WriteText(Device(), "precious");
    const HostRun run = RunHost({"--simulate", "--device", Device()}, dir_);
    // The refusal comes as a usage error and not as a failed load, unlike a lock that is held by
    // someone else.
    EXPECT_EQ(run.exitStatus, host::kExitUsage);
    EXPECT_NE(run.output.find("not a socket"), std::string::npos) << run.output;
    EXPECT_EQ(ReadText(Device()), "precious");
}

// Two hosts starting at once both find the path free; the lock file decides. A
// lock held by a host that does not answer yet makes the second one's device
// creation fail with a name collision, and leaves nothing behind.
TEST_F(HostTest, AHostHoldingTheLockMakesTheDeviceCreationFail) {
    std::filesystem::create_directories(dir_ / "run");
    const int lock = open((Device() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const HostRun run = RunHost({"--simulate", "--device", Device()}, dir_);
    EXPECT_EQ(run.exitStatus, host::kExitFailed) << run.output;
    EXPECT_NE(run.output.find("event 0xE0070003 error: Unable to create device object for the device "
                              "\\Driver\\KTMOXPCI. (status 0xC0000035)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("another driver host holds this device"), std::string::npos) << run.output;
    EXPECT_FALSE(PathExists(Device()));
    EXPECT_TRUE(PathExists(Device() + ".lock")) << "the holder's lock file stays";
    close(lock);

    Serve();  // once the lock is free the device comes up
    EXPECT_EQ(host_.Stop(), 0);
}

// A listener whose backlog is full still answers: the probe must call it live
// at once, not wait in connect() for an accept that may never come.
TEST_F(HostTest, AListenerWithAFullBacklogCountsAsLive) {
    std::filesystem::create_directories(dir_ / "run");
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Device().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Linux refuses a further connection once the queue is longer than the backlog, so with 0 a
    // single pending connection already fills it.
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> queued;
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, so that connect fails at once when the queue is full instead of hanging
        // the test. The loop normally ends there; 8 is just an upper bound.
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    const HostRun run = RunHost({"--simulate", "--device", Device()}, dir_, 10000);
    EXPECT_EQ(run.exitStatus, host::kExitDeviceBusy) << run.output;
    for (int fd : queued) close(fd);
    close(listener);
}

TEST_F(HostTest, TheConnectionAfterTheLimitIsClosedAtOnceAndTheOthersGoOn) {
    Serve();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 256; ++i) {
        clients.push_back(std::make_unique<TestClient>(Device()));
        // A reply shows the connection is admitted, so the count is exact.
        ASSERT_TRUE(clients.back()->Call(CTL_GET_VERSION, {}, 4)) << "connection " << i;
    }
    // The kernel completes a connect as soon as the connection is queued, before the host accepts
    // it. A refused client therefore sees a successful connect and then the end of the connection.
    TestClient extra(Device());
    ASSERT_TRUE(extra.Connected()) << "the refusal comes after accept";
    EXPECT_FALSE(extra.Call(CTL_GET_VERSION, {}, 4).has_value());
    EXPECT_TRUE(clients.front()->Call(CTL_GET_VERSION, {}, 4).has_value());
    // A client connecting in a loop is refused every time but not reported every time.
    constexpr int kFlood = 100;
    for (int i = 0; i < kFlood; ++i) EXPECT_FALSE(TestClient(Device()).Call(CTL_GET_VERSION, {}, 4).has_value());
    EXPECT_TRUE(clients.front()->Call(CTL_GET_VERSION, {}, 4).has_value());
    size_t reports = 0;
    // Counts the occurrences by searching again from one character past the last hit.
    for (size_t at = host_.Stderr().find("connection refused"); at != std::string::npos;
         at = host_.Stderr().find("connection refused", at + 1)) {
        ++reports;
    }
    EXPECT_GE(reports, 1u);
    // 101 refusals have happened by now, one for the extra client and 100 in the loop. The bound
    // of 10 leaves room for a slow run that spreads over several seconds and so gets several
    // reports.
    EXPECT_LT(reports, 10u) << "one report a second at most";

    clients.pop_back();  // frees one place
    bool admitted = false;
    // The host notices the closed connection in its own time, so the first attempts may still be
    // refused. The pauses add up to about two seconds before the test gives up.
    for (int attempt = 0; attempt < 200 && !admitted; ++attempt) {
        TestClient again(Device());
        admitted = again.Call(CTL_GET_VERSION, {}, 4).has_value();
        if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(admitted);
    EXPECT_NE(host_.Stderr().find("connection refused: 256 connections open"), std::string::npos);
}

TEST_F(HostTest, AnotherUserOutsideTheGroupIsRefusedOneInsideIsServed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    if (getgrgid(65534) == nullptr) GTEST_SKIP() << "no group 65534";
    chmod(dir_.Path().c_str(), 0755);  // let the other user reach the directory
    ReachableCopies copies;
    const std::string probeCopy = copies.Of(HOST_PROBE_PATH);
    const std::string hostCopy = copies.Of(HostBinary());
    ASSERT_FALSE(probeCopy.empty() || hostCopy.empty());
    auto probeAs = [&] {
        const HostRun run = [&] {
            HostRun r;
            const pid_t pid = fork();
            if (pid == 0) {
                execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      probeCopy.c_str(), Device().c_str(), static_cast<char*>(nullptr));
                _exit(126);
            }
            r.exitStatus = WaitChild(pid, 20000);
            return r;
        }();
        return run.exitStatus;
    };
    Serve();  // group: the host's own (root), which the other user is not in
    EXPECT_EQ(probeAs(), 10) << "connect must fail with EACCES";
    ASSERT_EQ(host_.Stop(), 0);

    const group* other = getgrgid(65534);
    Serve({"--group", other->gr_name});
    EXPECT_EQ(probeAs(), 0) << "a member of the socket's group is served";
    ASSERT_EQ(host_.Stop(), 0);

    // A host of that user, in a directory it may write, facing the live socket it
    // may not connect to: it must not take that for stale and replace it.
    chmod((dir_ / "run").c_str(), 01777);
    Serve();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open((dir_ / "other.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDERR_FILENO);
        execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", hostCopy.c_str(),
              "--simulate", "--device", Device().c_str(), static_cast<char*>(nullptr));
        _exit(126);
    }
    EXPECT_EQ(WaitChild(pid, 20000), host::kExitUsage) << ReadText(dir_ / "other.log");
    EXPECT_NE(ReadText(dir_ / "other.log").find("may not connect to"), std::string::npos) << ReadText(dir_ / "other.log");
    EXPECT_TRUE(TestClient(Device()).Call(CTL_GET_VERSION, {}, 4).has_value()) << "the first host must keep serving";
}

TEST_F(HostTest, TraceHasOneLinePerPortAccessOfACommand) {
    const std::string trace = dir_ / "trace";
    Serve({"--trace", trace});
    // Taken before this test sends a request, so it is the index of the command's first line. If
    // the load wrote 12 lines, the command starts at lines[12].
    const size_t loadLines = [&] {
        std::istringstream in(ReadText(trace));
        size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }();
    EXPECT_GT(loadLines, 0u) << "the reset at load is traced";

    TestClient client(Device());
    const auto reply = client.Command(0, cmd::MakeCommandWord(cmd::kAdConvert, 3));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, STATUS_SUCCESS);
    // The reply is out, so the trace of the command is on disk.
    std::istringstream in(ReadText(trace));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), loadLines);
    const std::vector<std::string> command(lines.begin() + static_cast<std::ptrdiff_t>(loadLines), lines.end());

    // The number of value digits follows the access width: two for 8 bits, four for 16 and eight
    // for 32. regex_match has to match the whole line, so the alternatives need no anchors.
    const std::regex format("(R8|W8) [0-9a-f]{4} [0-9a-f]{2}|(R16|W16) [0-9a-f]{4} [0-9a-f]{4}|W32 [0-9a-f]{4} [0-9a-f]{8}");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
    // Status read, start word (channel 3 of unit 0), polls, status read, result read.
    ASSERT_GE(command.size(), 5u);
    EXPECT_EQ(command.front().substr(0, 9), "R16 d1a6 ");
    EXPECT_EQ(command[1], "W16 d100 001c");
    EXPECT_EQ(command.back().substr(0, 9), "R16 d100 ");
    // Covers index 2 up to the last but one, which are the polls and the final status read. With
    // five lines these are 2 and 3; the start word before them and the result after them are
    // checked above.
    for (size_t i = 2; i + 1 < command.size(); ++i) EXPECT_EQ(command[i].substr(0, 9), "R16 d1a6 ") << command[i];
}

// Started with its standard error closed, the host must not take that number for a
// file of its own: its log lines would land in the trace (or a client's socket).
TEST_F(HostTest, AClosedStandardErrorKeepsTheLogOutOfTheTrace) {
    const std::string trace = dir_ / "trace";
    const pid_t pid = fork();
    if (pid == 0) {
        close(STDERR_FILENO);
        execl(HostBinary(), HostBinary(), "--simulate", "--device", Device().c_str(), "--trace", trace.c_str(), "--",
              HOST_PROBE_PATH, static_cast<char*>(nullptr));
        _exit(126);
    }
    EXPECT_EQ(WaitChild(pid, 20000), 0) << "the command reached the device";
    const std::string text = ReadText(trace);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("ktmoxpcid"), std::string::npos) << text.substr(0, 4096);
}

// The host may run as root and the trace path may lie in a directory others can
// write: only a file it creates, or a regular file of its own user, takes the trace.
// Anything else planted there is refused before load and left as it was.
TEST_F(HostTest, TraceIsCreatedWithMode0640OrTruncatesOnlyARegularFileOfTheHostsUser) {
    const std::string victim = dir_ / "victim";
    WriteText(victim, "precious");
    const struct {
        const char* what;
        bool needsRoot;
        std::function<std::string(const std::string& path)> plant;  // plants at path; the path to give
        const char* says;
    } refused[] = {
        {"a symlink", false, [&](const std::string& path) {
             EXPECT_EQ(symlink(victim.c_str(), path.c_str()), 0);
             return path;
         },
         ": is a symbolic link"},
        {"a FIFO with no reader", false, [](const std::string& path) {
             EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
             return path;
         },
         ": not a regular file of this host's user"},
        {"a second link of another file", false,
         [&](const std::string& path) {
             EXPECT_EQ(link(victim.c_str(), path.c_str()), 0);
             return path;
         },
         ": not a regular file of this host's user"},
        {"another user's file open to all", true,
         [](const std::string& path) {
             WriteText(path, "theirs");
             EXPECT_EQ(chmod(path.c_str(), 0666), 0);
             EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
             return path;
         },
         ": not a regular file of this host's user"},
        {"a device", false, [](const std::string&) { return std::string("/dev/null"); }, ": not a regular file of this host's user"},
    };
    int n = 0;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;
        const std::string path = c.plant(dir_ / ("planted" + std::to_string(n++)));
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const HostRun run = RunHost({"--simulate", "--device", Device(), "--trace", path}, dir_);
        EXPECT_EQ(run.exitStatus, host::kExitUsage) << run.output;
        EXPECT_NE(run.output.find("--trace " + path + c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Successfully load"), std::string::npos) << "refused before load: " << run.output;
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_FALSE(PathExists(Device()));
    }
    EXPECT_EQ(ReadText(victim), "precious");

    const std::string trace = dir_ / "trace";
    const mode_t callersMask = umask(0);  // the mode is the host's own choice
    Serve({"--trace", trace});
    umask(callersMask);
    struct stat info {};
    ASSERT_EQ(lstat(trace.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(host_.Stop(), 0);

    // A file of the host's own user is truncated, and keeps its mode.
    const std::string own = dir_ / "own";
    WriteText(own, std::string(1 << 20, 'x'));
    ASSERT_EQ(chmod(own.c_str(), 0600), 0);
    Serve({"--trace", own});
    ASSERT_EQ(host_.Stop(), 0);
    ASSERT_EQ(lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadText(own).find('x'), std::string::npos) << "the old contents are gone";
    EXPECT_GT(info.st_size, 0) << "the load's accesses are traced";
}

// The trace proves that no access left a board's windows: a host that cannot write
// it says so and stops serving (exit 1), at load or later.
TEST_F(HostTest, ATraceThatCannotBeWrittenStopsTheHost) {
    {  // The load's accesses are more than the file size limit allows.
        HostProcess atLoad;
        atLoad.SetLimit(RLIMIT_FSIZE, 1024);  // the host's log fits, the load's 2 KB of trace do not
        const std::string small = dir_ / "small-trace";
        ASSERT_TRUE(atLoad.Start({"--simulate", "--device", Device(), "--trace", small}, dir_ / "load.log"));
        EXPECT_EQ(atLoad.Wait(), host::kExitFailed) << atLoad.Stderr();
        EXPECT_NE(atLoad.Stderr().find("cannot write the trace " + small + ": File too large"), std::string::npos)
            << atLoad.Stderr();
        EXPECT_FALSE(PathExists(Device()));
    }

    // The file size limit is reached while serving.
    constexpr rlim_t kTraceLimit = 64 * 1024;
    const std::string trace = dir_ / "trace";
    host_.SetLimit(RLIMIT_FSIZE, kTraceLimit);
    Serve({"--trace", trace});
    TestClient client(Device());
    int answered = 0;
    while (answered < 100000 && client.Command(0, cmd::MakeCommandWord(cmd::kAdConvert, 3))) ++answered;
    EXPECT_GT(answered, 10);
    EXPECT_LT(answered, 100000) << "the request whose trace could not be written gets no reply";
    EXPECT_EQ(host_.Wait(), host::kExitFailed) << host_.Stderr();
    EXPECT_NE(host_.Stderr().find("cannot write the trace " + trace + ": File too large; no longer serving"),
              std::string::npos)
        << host_.Stderr();
    EXPECT_NE(host_.Stderr().find("Successfully unload"), std::string::npos) << host_.Stderr();
    EXPECT_FALSE(PathExists(Device()));
}

// Whether the host closed the connection (as opposed to leaving it unanswered).
bool EndedByHost(const TestClient& client) {
    // Wakes on data as well as on a hang-up; the read below tells the two apart.
    pollfd p{client.Descriptor(), POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    char byte;
    // Zero means that the peer closed. A pending message gives a positive count and an error gives
    // -1, and both count as not ended.
    return recv(client.Descriptor(), &byte, 1, MSG_DONTWAIT) == 0;
}

// With its descriptors used up, the host refuses a client as it does beyond the
// connection bound: accepted and closed at once, not left waiting in the backlog.
TEST_F(HostTest, OutOfDescriptorsAClientIsRefusedNotLeftWaiting) {
    // accept fails with EMFILE when no descriptor is free and leaves the connection in the queue.
    // To close such a client the host must get a descriptor from somewhere, even when all 32 are
    // used up.
    host_.SetLimit(RLIMIT_NOFILE, 32);
    Serve();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 64; ++i) {
        auto client = std::make_unique<TestClient>(Device());
        ASSERT_TRUE(client->Connected());
        // The host may already have closed the connection when the request is sent. A failed send
        // is then the refusal itself and ends the loop like a missing reply.
        if (!client->SendRaw(TestClient::Frame(CTL_GET_VERSION, {}, 4))) break;
        if (!client->ReceiveReply()) {
            EXPECT_TRUE(EndedByHost(*client)) << "client " << i << " left waiting";
            break;
        }
        clients.push_back(std::move(client));
    }
    EXPECT_GT(clients.size(), 10u);
    // The host needs descriptors for itself too, the listening socket among them, so fewer than 32
    // are left for clients.
    EXPECT_LT(clients.size(), 32u);
    // Repeated, because a host that used up a reserve on the first refusal would leave the later
    // clients waiting.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(EndedByHost(TestClient(Device())));
    EXPECT_TRUE(clients.front()->Call(CTL_GET_VERSION, {}, 4).has_value());

    clients.pop_back();  // frees one descriptor
    bool admitted = false;
    for (int attempt = 0; attempt < 200 && !admitted; ++attempt) {
        admitted = TestClient(Device()).Call(CTL_GET_VERSION, {}, 4).has_value();
        if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(admitted);
    const std::string log = host_.Stderr();
    EXPECT_NE(log.find("connection refused: out of file descriptors"), std::string::npos) << log;
    size_t reports = 0;
    for (size_t at = log.find("connection refused"); at != std::string::npos; at = log.find("connection refused", at + 1)) {
        ++reports;
    }
    EXPECT_LT(reports, 10u) << "one report a second at most";
}

// In a directory others can write, nobody else's file may steer the host: the
// device's directory and its lock file must be the host's user's own (or root's
// directory, sticky when every user may write it), a symlink is never followed,
// and the host removes only the lock file it created.
TEST_F(HostTest, TheDevicesDirectoryAndLockFileMustBeTheHostsOwn) {
    const bool root = geteuid() == 0;
    constexpr uid_t kOther = 65534;
    const struct {
        const char* what;
        bool needsRoot;
        std::function<void(const std::string& dir)> setUp;  // dir: the device's directory, not yet there
        const char* says;                                    // empty: the host serves
        std::function<void(const std::string& dir)> check;   // after the host's end
    } cases[] = {
        {"a lock file that is a symlink", false,
         [](const std::string& dir) {
             std::filesystem::create_directories(dir);
             WriteText(dir + "/victim", "precious");
             ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/KTMOXPCI.lock").c_str()), 0);
         },
         "KTMOXPCI.lock: is a symbolic link",
         [](const std::string& dir) { EXPECT_EQ(ReadText(dir + "/victim"), "precious"); }},
        {"another user's lock file", true,
         [](const std::string& dir) {
             std::filesystem::create_directories(dir);
             WriteText(dir + "/KTMOXPCI.lock", "");
             ASSERT_EQ(chown((dir + "/KTMOXPCI.lock").c_str(), kOther, kOther), 0);
         },
         "KTMOXPCI.lock: not a regular file of this host's user",
         [](const std::string& dir) { EXPECT_TRUE(PathExists(dir + "/KTMOXPCI.lock")) << "not the host's to remove"; }},
        {"a directory that is a symlink", false,
         [](const std::string& dir) {
             std::filesystem::create_directories(dir + ".elsewhere");
             ASSERT_EQ(symlink((dir + ".elsewhere").c_str(), dir.c_str()), 0);
         },
         "is a symbolic link; the device's directory must be a real one",
         [](const std::string& dir) { EXPECT_TRUE(std::filesystem::is_empty(dir + ".elsewhere")); }},
        {"a directory every user may write", false,
         [](const std::string& dir) {
             std::filesystem::create_directories(dir);
             chmod(dir.c_str(), 0777);
         },
         "writable by every user and not sticky", [](const std::string&) {}},
        {"another user's directory", true,
         [](const std::string& dir) {
             std::filesystem::create_directories(dir);
             ASSERT_EQ(chown(dir.c_str(), kOther, kOther), 0);
         },
         "owned by another user (uid 65534)", [](const std::string&) {}},
        {"a sticky directory every user may write", false,
         [](const std::string& dir) {
             std::filesystem::create_directories(dir);
             chmod(dir.c_str(), 01777);
         },
         "", [](const std::string& dir) { EXPECT_FALSE(PathExists(dir + "/KTMOXPCI.lock")) << "its own lock goes"; }},
        {"a lock file left behind", false,
         [](const std::string& dir) {
             std::filesystem::create_directories(dir);
             WriteText(dir + "/KTMOXPCI.lock", "");
         },
         "", [](const std::string& dir) { EXPECT_TRUE(PathExists(dir + "/KTMOXPCI.lock")) << "not created by the host"; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        const std::string dir = dir_ / ("case" + std::to_string(n++));
        const std::string device = dir + "/KTMOXPCI";
        c.setUp(dir);
        if (*c.says == '\0') {
            HostProcess host;
            ASSERT_TRUE(host.StartServing({"--simulate", "--device", device}, device, dir_ / "case.log"))
                << ReadText(dir_ / "case.log");
            EXPECT_EQ(host.Stop(), 0);
        } else {
            const HostRun run = RunHost({"--simulate", "--device", device}, dir_);
            EXPECT_EQ(run.exitStatus, host::kExitFailed) << run.output;
            EXPECT_NE(run.output.find("Unable to create device object"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        }
        EXPECT_FALSE(PathExists(device));
        c.check(dir);
    }
}

// Above the device's directory too, a level in a directory every user may write
// decides where the socket goes: a symlink there is not followed, another user's
// directory not used; levels the host makes there itself, or finds its own, are.
TEST_F(HostTest, EveryLevelOfTheDevicePathInADirectoryEveryUserMayWriteIsChecked) {
    const std::string shared = dir_ / "shared";
    std::filesystem::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string target = dir_ / "target";
    std::filesystem::create_directories(target);
    ASSERT_EQ(symlink(target.c_str(), (shared + "/lws").c_str()), 0);
    const std::string theirs = shared + "/theirs";
    if (geteuid() == 0) {
        std::filesystem::create_directories(theirs);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    const struct {
        std::string device;
        std::string says;
        std::string untouched;
    } refused[] = {
        {shared + "/lws/sub/KTMOXPCI", shared + "/lws: is a symbolic link in " + shared + ", which every user may write",
         target},
        {theirs + "/sub/KTMOXPCI", theirs + ": owned by another user (uid 65534)", theirs},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.device);
        if (!PathExists(c.untouched)) continue;  // another user's directory needs root
        const HostRun run = RunHost({"--simulate", "--device", c.device}, dir_);
        EXPECT_EQ(run.exitStatus, host::kExitFailed) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_TRUE(std::filesystem::is_empty(c.untouched)) << "nothing made in " << c.untouched;
    }

    std::filesystem::create_directories(shared + "/mine");
    for (const std::string& device : {shared + "/made/sub/KTMOXPCI", shared + "/mine/sub/KTMOXPCI"}) {
        HostProcess host;
        ASSERT_TRUE(host.StartServing({"--simulate", "--device", device}, device, dir_ / "level.log"))
            << ReadText(dir_ / "level.log");
        EXPECT_EQ(host.Stop(), 0);
    }
}

TEST(HostCommandLine, HelpVersionAndRefusalsWithTheirExitStatus) {
    TempDir dir;
    const std::string device = dir / "KTMOXPCI";
    WriteText(dir / "unknown-key.json", R"({"slots": [{"bus": 0, "slot": 4, "colour": "blue"}]})");
    WriteText(dir / "broken.json", "{ not json");
    WriteText(dir / "huge-number.json", R"({"buses": 1e400})");
    WriteText(dir / "twice.json", R"({"slots": [], "slots": [{"slot": 4}]})");
    WriteText(dir / "deep.json", R"({"buses": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
    const std::string longDevice = dir / (std::string(100, 'x') + "/KTMOXPCI");
    const struct {
        std::vector<std::string> args;
        int exitStatus;
        std::vector<std::string> says;
    } cases[] = {
        {{"--help"}, 0, {"Usage: ktmoxpcid", "-s, --simulate", "-m, --machine=FILE", "-d, --device=PATH", "-- COMMAND"}},
        {{"--version"}, 0, {"0.90.0.1", "KTMOXPCI Driver", "(ktmoxpci " KTMOX_PACKAGE_VERSION ")"}},
        {{"--simulate", "--colour"}, 2, {"ktmoxpcid: unrecognized option '--colour'\nTry 'ktmoxpcid --help'"}},
        {{"-s", "-x"}, 2, {"ktmoxpcid: invalid option -- 'x'\nTry 'ktmoxpcid --help'"}},
        {{"-V"}, 0, {"0.90.0.1"}},
        {{"--machine", dir / "unknown-key.json", "--device", device}, 2, {"unknown-key.json", "colour"}},
        {{"--machine", dir / "broken.json", "--device", device}, 2, {"broken.json"}},
        {{"--machine", dir / "absent.json", "--device", device}, 2, {"absent.json"}},
        {{"--simulate", "--group", "no-such-group-here", "--device", device}, 2, {"no-such-group-here"}},
        // A machine file is outside input: no content or kind of file may crash or hang the host.
        {{"--machine", dir / "huge-number.json", "--device", device}, 2, {"huge-number.json", "number overflow"}},
        {{"--machine", dir / "twice.json", "--device", device}, 2, {"twice.json: slots: duplicate key"}},
        {{"--machine", dir / "deep.json", "--device", device}, 2, {"deep.json", "nested deeper than 32 levels"}},
        {{"--machine", "/dev/zero", "--device", device}, 2, {"/dev/zero: not a regular file"}},
        {{"--simulate", "--device", longDevice}, 2, {"--device ", "too long for a socket address"}},
    };
    for (const auto& c : cases) {
        const HostRun run = RunHost(c.args, dir);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.args[1] << ": " << run.output.substr(0, 4096);
        for (const std::string& text : c.says) EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
        EXPECT_LT(run.output.size(), 4096u) << "a short message, not the offending value";
        EXPECT_FALSE(PathExists(device)) << "no device for " << c.args.front();
    }
}

// Help or version text that cannot be written is a failure, not a silent success.
TEST(HostCommandLine, HelpOrVersionThatCannotBeWrittenFails) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const std::string log = dir / "stderr.log";
        const pid_t pid = fork();
        if (pid == 0) {
            const int full = open("/dev/full", O_WRONLY);
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(full, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execl(HostBinary(), HostBinary(), option, static_cast<char*>(nullptr));
            _exit(126);
        }
        EXPECT_EQ(WaitChild(pid, 20000), 1);
        EXPECT_NE(ReadText(log).find("ktmoxpcid: cannot write the output"), std::string::npos) << ReadText(log);
    }
}

TEST(HostCommandLine, FailingDeviceOrLinkCreationFailsTheLoadWithItsStatus) {
    TempDir dir;
    const std::string device = dir / "KTMOXPCI";
    WriteText(dir / "no-device.json", R"({"fail_create_device": "0xC000009A"})");
    WriteText(dir / "no-link.json", R"({"fail_create_link": "0xC0000035"})");
    const struct {
        const char* file;
        const char* event;
        const char* status;
    } cases[] = {
        {"no-device.json", "event 0xE0070003 error: Unable to create device object for the device", "0xC000009A"},
        {"no-link.json", "event 0xE0070004 error: Unable to create the symbolic link for \\Device\\KTMOXPCI.",
         "0xC0000035"},
    };
    for (const auto& c : cases) {
        const HostRun run = RunHost({"--machine", dir / c.file, "--device", device}, dir);
        EXPECT_EQ(run.exitStatus, host::kExitFailed) << run.output;
        EXPECT_NE(run.output.find(c.event), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string("did not load: status ") + c.status), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Successfully load"), std::string::npos) << run.output;
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
        EXPECT_EQ(entries, 3u) << "only the two machine files and the log: no socket, no temporary name";
    }
}

TEST(HostCommandLine, CommandRunsWithTheDeviceReadyAndItsStatusIsTheHosts) {
    TempDir dir;
    const std::string device = dir / "KTMOXPCI";
    // Exits with 7 only when the variable holds this very path; otherwise the shell ends with the
    // status 1 of the failed test.
    const std::string checkEnvironment = "test \"$KTMOXPCI_DEVICE\" = '" + device + "' && exit 7";
    // The statuses follow shell custom: a command killed by a signal gives 128 plus its number, so
    // 137 for SIGKILL, and a program that cannot be found gives 127.
    const struct {
        std::vector<std::string> command;
        int exitStatus;
    } cases[] = {
        {{HOST_PROBE_PATH}, 0},  // asks the device found through KTMOXPCI_DEVICE
        {{"/bin/sh", "-c", checkEnvironment}, 7},
        {{"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
        {{dir / "no-such-program"}, 127},
    };
    for (const auto& c : cases) {
        // The "--" ends the host's own options, so that the "-c" of the shell goes to the command.
        std::vector<std::string> args = {"--simulate", "--device", device, "--"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const HostRun run = RunHost(args, dir);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.command.back() << ": " << run.output;
        EXPECT_NE(run.output.find("Successfully unload"), std::string::npos) << run.output;
        EXPECT_FALSE(PathExists(device));
    }
}

TEST(HostCommandLine, ASignalToTheHostReachesTheCommandAndTheHostUnloads) {
    for (const int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        const std::string device = dir / "KTMOXPCI";
        const std::string marker = dir / "marker";
        const std::string name = sig == SIGTERM ? "TERM" : "INT";
        const std::string ready = dir / "ready";
        // The ready file is created after the trap is set, so its presence proves that the signal
        // will be caught. A shell runs a trap only once its current foreground command is done,
        // hence the short sleeps.
        const std::string script = "trap 'echo " + name + " > " + marker + "; exit 0' " + name + "; : > " + ready +
                                   "; while :; do sleep 0.02; done";
        HostProcess host;
        ASSERT_TRUE(host.StartServing({"--simulate", "--device", device, "--", "/bin/sh", "-c", script}, device,
                                      dir / "host.log"));
        // The device can be up before the shell has run its first line. A signal sent that early
        // would kill the shell instead of running the trap.
        for (int i = 0; i < 1000 && !PathExists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(PathExists(ready)) << "the shell has set its trap";
        // Zero is the status of the trap's "exit 0" passed on by the host. A command killed by
        // SIGTERM would give 143.
        EXPECT_EQ(host.Stop(sig), 0) << name;
        EXPECT_NE(host.Stderr().find("Successfully unload"), std::string::npos) << host.Stderr();
        EXPECT_FALSE(PathExists(device));
        // Waits for content and not for the file, because the redirection creates the marker empty
        // before echo writes to it.
        for (int i = 0; i < 500 && ReadText(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(ReadText(marker), name + "\n") << "the command must get the host's signal";
    }
}

}  // namespace
}  // namespace ktmox::test

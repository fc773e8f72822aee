// What a Linux process meets and the library must survive, with the real shared
// object in fresh processes: fork() with requests in flight, a host that stops
// answering, a host restarted or stopped under a running program, and the
// KTMOXPCI_DEBUG lines that say why the device did not open.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeHost.h"
#include "HostProcess.h"

// Spawns client programs as separate processes and judges them by exit status, stdout lines,
// stderr text and, with a FakeHost, the requests it recorded. A test that needs a host starts it
// before the client, because the library opens its device at load. Where the program must pause,
// ReadLine takes its progress line and WriteLine lets it go on, so the test can stop or replace
// the host in between. Wait comes before the final look at stderr, which grows until the process
// ends. All hosts of one test serve at the same path in the fixture's directory, which is what a
// restart needs.
extern char** environ;

namespace ktmox::test {
namespace {

using namespace std::chrono_literals;

// The client program in a process of its own, with stdin and stdout on pipes and
// stderr in a file; the KTMOXPCI_ variables are only those the test gives.
class Client {
public:
    // The program in args[0] needs a full path, since posix_spawn does not search PATH. All
    // strings are built before pointers to them are taken.
    Client(const std::vector<std::string>& args, const std::vector<std::string>& env, bool asNobody = false) {
        char name[] = "/tmp/ktmox-client-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
        // The directory belongs to this client alone and goes with it in the destructor.
        stderrPath_ = std::string(mkdtemp(name)) + "/stderr";
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e) {
            // Nine is the length of the prefix. A setting left over from the shell that runs the
            // tests could otherwise switch on debug lines and upset the cases that expect an empty
            // stderr.
            if (std::strncmp(*e, "KTMOXPCI_", 9) != 0) envStrings.emplace_back(*e);
        }
        envStrings.insert(envStrings.end(), env.begin(), env.end());
        std::vector<std::string> argStrings;
        // setpriv replaces itself with the program named after its options, so pid_ is still the
        // client's. Clearing the groups matters because root's supplementary groups would survive
        // a mere change of uid.
        if (asNobody) argStrings = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argStrings.insert(argStrings.end(), args.begin(), args.end());

        int in[2], out[2];
        // With O_CLOEXEC the original pipe ends vanish in the child at exec. The copies made by
        // dup2 do not carry the flag, so the child keeps just its stdin and stdout.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // A file cannot fill up and block the client as an unread pipe would, and it can still be
        // read after the process has ended.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv, envp;
        // The arrays point into argStrings and envStrings, so neither vector may change from here
        // until the spawn.
        for (std::string& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn returns the error number instead of setting errno. Resetting pid_ keeps the
        // destructor from signalling a process that was never started.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up the child's ends: while it held the write end of stdout itself,
        // ReadLine could not see end of file when the client exits.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Client() {
        // Holds only for a client not yet reaped, such as after a failed ASSERT. It is killed and
        // waited for before its directory is removed.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            WaitChild(pid_, 10000);
        }
        close(stdin_);
        close(stdout_);
        std::filesystem::remove_all(std::filesystem::path(stderrPath_).parent_path());
    }

    // One line of its stdout; empty on time-out or end.
    std::string ReadLine(int timeoutMs = 20000) {
        std::string line;
        // The deadline is fixed once, so output that trickles in without a newline cannot extend
        // the limit.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // One read may bring several lines: after "a\nb\n" this call returns "a" and the next
            // returns "b" from pending_ without touching the pipe.
            const size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{stdout_, POLLIN, 0};
            // poll also returns 1 when the client has closed its end; read then gives 0 and the
            // loop stops below. An unfinished line stays in pending_ and is not returned.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return "";
            char buffer[256];
            const ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0) return "";
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    // The newline is the cue for a client that waits on stdin. Negating the result before the cast
    // quiets the compiler's unused-result warning, which a plain cast to void does not do in GCC.
    void WriteLine() { (void)!write(stdin_, "\n", 1); }

    // The exit status; -1 when it did not end within the limit (it is then killed).
    int Wait(int timeoutMs = 30000) {
        const int status = WaitChild(pid_, timeoutMs);
        // Once reaped, the number may be given to another process, so the destructor must no
        // longer send it a signal.
        if (status >= 0) pid_ = -1;
        return status;
    }
    // Gives what has been written so far; the text is complete only after Wait.
    std::string Stderr() const { return ReadText(stderrPath_); }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string stderrPath_;
    // Bytes already read from stdout but not yet handed out as lines.
    std::string pending_;
};

std::string DeviceEnv(const std::string& path) { return "KTMOXPCI_DEVICE=" + path; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A machine file of simulated boards with the given subsystem ids.
std::string MachineWithBoards(const TempDir& dir, const std::string& name, std::vector<int> ids) {
    std::string slots;
    for (size_t i = 0; i < ids.size(); ++i) {
        char slot[200];
        // Slots count up from 4 and each board's windows lie 0x200 above the last: the first gets
        // 0xD000 and 0xD100, the second 0xD200 and 0xD300, so they never coincide. Ids are written
        // in decimal, 0x111 as 273.
        std::snprintf(slot, sizeof slot, R"(%s{"slot": %zu, "subsystem_id": %d, "io_bases": ["0x%04zX", "0x%04zX"]})",
                      i == 0 ? "" : ", ", 4 + i, ids[i], 0xD000 + 0x200 * i, 0xD100 + 0x200 * i);
        slots += slot;
    }
    const std::string path = dir / name;
    WriteText(path, R"({"slots": [)" + slots + "]}");
    return path;
}

// GoogleTest builds a new fixture for each test, so device path and logs are not shared between
// tests. Hosts and clients are locals of the test body and are gone before dir_ is removed.
class Faults : public ::testing::Test {
protected:
    std::string Device() const { return dir_ / "KTMOXPCI"; }
    // The same path goes to the host as its argument and to StartServing. The result must be
    // asserted, or the client would run against no host.
    bool Serve(HostProcess& host, const std::vector<std::string>& machineArgs, const std::string& log) {
        std::vector<std::string> args = machineArgs;
        args.insert(args.end(), {"--device", Device()});
        return host.StartServing(args, Device(), dir_ / log);
    }
    TempDir dir_;
};

// --- fork --------------------------------------------------------------------

// A thread of the parent in the middle of its requests when main forks: the
// child's readings are its own, the parent's are its own, nobody hangs.
TEST_F(Faults, ParentAndForkedChildEachGetTheirOwnReplies) {
    HostProcess host;
    ASSERT_TRUE(Serve(host, {"--simulate"}, "host.log"));
    Client client({KTMOX_E2E_CLIENT, "fork", "1500"}, {DeviceEnv(Device())});
    // A deadlock in either process shows up as -1 after a minute instead of a stuck test run.
    EXPECT_EQ(client.Wait(60000), 0) << client.Stderr();
}

// The child's exit runs the library's unload: it sends nothing on the parent's
// connection, and a child that made no request opens no connection at all.
TEST_F(Faults, AForkedChildNeverSpeaksOnItsParentsConnection) {
    for (const char* kind : {"idle", "busy"}) {
        SCOPED_TRACE(kind);
        FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r); });
        Client client({KTMOX_E2E_CLIENT, "fork-child", kind}, {DeviceEnv(host.Path())});
        ASSERT_EQ(client.Wait(), 0) << client.Stderr();
        // The client's exit does not mean the fake host has seen the end of the connection yet.
        // Waiting for it makes the recorded codes complete before they are compared.
        ASSERT_TRUE(host.WaitFor([&] { return host.Ended(0); }));
        const std::vector<uint32_t> load = {CTL_GET_VERSION, CTL_GET_BOARD_LIST, CTL_GET_BOARD_INFO};
        std::vector<uint32_t> parent = load;
        // One command and one release are all the parent sends. Anything the child wrote to the
        // inherited socket, a second CTL_RELEASE_IRQ at its exit for instance, would lengthen this
        // list.
        parent.insert(parent.end(), {CTL_COMMAND, CTL_RELEASE_IRQ});
        EXPECT_EQ(host.Codes(0), parent);
        // Index 3 is the CTL_COMMAND, right after the three load requests, so the payload of the
        // parent's command is checked as well as its code.
        EXPECT_EQ(FakeHost::InputWord(host.Requests(0)[3], 8), 0xBEEFu);
        if (std::strcmp(kind, "idle") == 0) {
            EXPECT_EQ(host.Connections(), 1u);
        } else {
            ASSERT_EQ(host.Connections(), 2u);
            std::vector<uint32_t> child = load;  // the table read on the child's own connection
            child.insert(child.end(), {CTL_COMMAND, CTL_RELEASE_IRQ});
            EXPECT_EQ(host.Codes(1), child);
        }
    }
}

// --- time-outs -----------------------------------------------------------------

TEST_F(Faults, AHostThatNeverAnswersDoesNotHangTheLoad) {
    FakeHost host([](size_t, const std::vector<uint8_t>&) { return FakeHost::Silent(); });
    for (const std::string& program : {std::string(KTMOX_E2E_CLIENT), std::string(KTMOX_DLOPEN_CLIENT)}) {
        SCOPED_TRACE(program);
        std::vector<std::string> args = {program, "absent"};
        // The dlopen client takes the library file where the other takes a mode word. It exits
        // with 1 when the device did not open, while "absent" counts that as success.
        if (program == KTMOX_DLOPEN_CLIENT) args = {program, KTMOX_LIBRARY_FILE};
        Client client(args, {DeviceEnv(host.Path()), "KTMOXPCI_TIMEOUT_MS=300", "KTMOXPCI_DEBUG=1"});
        const int status = client.Wait();
        const std::string err = client.Stderr();
        // The open's first request times out, the rest fail at once: no board, not open.
        if (program == KTMOX_E2E_CLIENT) {
            EXPECT_EQ(status, 0) << err;
        } else {
            EXPECT_EQ(status, 1) << "opens nothing: " << err;
            EXPECT_TRUE(Contains(err, "the device was not opened at load")) << err;
        }
        EXPECT_TRUE(Contains(err, "ktmoxpci: request timed out after 300 ms; connection dropped")) << err;
        EXPECT_TRUE(Contains(err, "board table went unanswered; device closed")) << err;
    }
}

TEST_F(Faults, AHostThatStopsAnsweringTimesOutAndExitDoesNotHang) {
    // The count runs over all connections, so a new connection does not bring the answers back.
    std::atomic<int> answered{0};
    FakeHost host([&](size_t, const std::vector<uint8_t>& r) {
        // Requests 0, 1 and 2 are the load's version, board list and board info. The load
        // therefore succeeds, and the program's first own request is the one that stalls.
        return answered++ < 3 ? FakeHost::DriverReply(r) : FakeHost::Silent();
    });
    Client client({KTMOX_E2E_CLIENT, "stalled"}, {DeviceEnv(host.Path()), "KTMOXPCI_TIMEOUT_MS=300"});
    EXPECT_EQ(client.Wait(), 0) << client.Stderr();
    // The load ends with CTL_GET_BOARD_INFO, so a version request in last place is the one that
    // stalled.
    EXPECT_EQ(host.Codes(0).back(), CTL_GET_VERSION) << "nothing sent on the dropped connection, no release at exit";
    EXPECT_GE(host.Connections(), 2u) << "a time-out is followed by a new connection at once";
}

// --- host restart and outage -----------------------------------------------------

TEST_F(Faults, AProgramSurvivesARestartOfTheHostAndReadsTheNewBoardTable) {
    HostProcess first;
    ASSERT_TRUE(Serve(first, {"--machine", MachineWithBoards(dir_, "one.json", {0x111})}, "first.log"));
    Client client({KTMOX_E2E_CLIENT, "restart"}, {DeviceEnv(Device()), "KTMOXPCI_DEBUG=1"});
    // 273 is 0x111, the id in the first machine file. Having this line also proves that the old
    // table was read before the host goes away.
    EXPECT_EQ(client.ReadLine(), "ready 273 -1");

    // The first host must be gone before the second starts, because both serve at the same path.
    ASSERT_EQ(first.Stop(), 0);
    HostProcess second;
    ASSERT_TRUE(Serve(second, {"--machine", MachineWithBoards(dir_, "two.json", {0x222, 0x333})}, "second.log"));
    // Sent only when the new host already serves, so its start-up time does not count in the
    // recovery time.
    client.WriteLine();
    const std::string line = client.ReadLine();
    EXPECT_EQ(client.Wait(), 0) << client.Stderr();
    int ms = -1, firstError = 0, id0 = 0, id1 = 0;
    // If ReadLine timed out, line is empty, sscanf returns EOF and the test stops here instead of
    // judging the initial values.
    ASSERT_EQ(std::sscanf(line.c_str(), "recovered %d ms first %d ids %d %d", &ms, &firstError, &id0, &id1), 4) << line;
    EXPECT_EQ(firstError, 0) << "the first call after the restart is sent again on a new connection";
    EXPECT_LT(ms, 5000) << "reconnects within a few intervals of the new host serving";
    // The ids come in slot order from the second file, slot 4 and then slot 5. The second one
    // shows that the number of boards was renewed too.
    EXPECT_EQ(id0, 0x222);
    EXPECT_EQ(id1, 0x333);
    const std::string err = client.Stderr();
    EXPECT_TRUE(Contains(err, "ktmoxpci: connection lost")) << err;
    EXPECT_TRUE(Contains(err, "ktmoxpci: " + Device() + ": reconnected, 2 boards")) << err;
    std::printf("[ figures  ] recovered %d ms after the new host served\n", ms);
}

TEST_F(Faults, DuringAnOutageCallsFailAtOnceAndCostNoCpu) {
    HostProcess host;
    ASSERT_TRUE(Serve(host, {"--simulate"}, "host.log"));
    Client client({KTMOX_E2E_CLIENT, "outage"}, {DeviceEnv(Device())});
    ASSERT_EQ(client.ReadLine(), "ready");
    ASSERT_EQ(host.Stop(), 0);
    // The cue follows the stop, so every call the program measures falls within the outage.
    client.WriteLine();
    const std::string line = client.ReadLine();
    EXPECT_EQ(client.Wait(), 0) << client.Stderr();
    long calls = 0, longest = 0, cpu = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "outage %ld calls longest %ld ms cpu %ld ms", &calls, &longest, &cpu), 3)
        << line;
    // The limit lies below the default time-out of 2000 ms, so even one call that sat out a
    // time-out would fail here.
    EXPECT_LT(longest, 1000) << "no call waits";
    EXPECT_LT(cpu, 500) << "a program that waits between calls burns no CPU in the library";
    std::printf("[ figures  ] %s\n", line.c_str());
}

// --- why the device did not open --------------------------------------------------

TEST_F(Faults, DebugSaysWhyTheDeviceDidNotOpenAndIsSilentOtherwise) {
    // The list request succeeds but holds only zeros, which makes an empty table and not a failed
    // request. The other requests get normal replies.
    FakeHost noBoard([](size_t, const std::vector<uint8_t>& r) {
        if (FakeHost::Code(r) == CTL_GET_BOARD_LIST) return FakeHost::Answer(STATUS_SUCCESS, FakeHost::Words({0, 0, 0, 0}));
        return FakeHost::DriverReply(r);
    });
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string line;  // empty: nothing at all on stderr
    };
    // Nothing serves at Device() in this test, so connecting there finds no file. The fake host
    // stands for a host that is reached but has no board.
    const Case cases[] = {
        {"no host", {DeviceEnv(Device()), "KTMOXPCI_DEBUG=1"},
         "ktmoxpci: " + Device() + ": connect: No such file or directory (is ktmoxpcid running?)\n"},
        {"no host, no debug", {DeviceEnv(Device())}, ""},
        {"debug 0", {DeviceEnv(Device()), "KTMOXPCI_DEBUG=0"}, ""},
        {"no board", {DeviceEnv(noBoard.Path()), "KTMOXPCI_DEBUG=1"},
         "ktmoxpci: " + noBoard.Path() + ": connected, no board; device closed\n"},
        {"bad time-out", {DeviceEnv(noBoard.Path()), "KTMOXPCI_DEBUG=1", "KTMOXPCI_TIMEOUT_MS=soon"},
         "ktmoxpci: KTMOXPCI_TIMEOUT_MS=soon: not a number of milliseconds; using 2000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client({KTMOX_E2E_CLIENT, "absent"}, c.env);
        EXPECT_EQ(client.Wait(), 0) << client.Stderr();
        if (c.line.empty()) {
            EXPECT_EQ(client.Stderr(), "");
        } else {
            // A search, not a comparison: the bad time-out run also meets the host without boards
            // and so has more than one line to print.
            EXPECT_TRUE(Contains(client.Stderr(), c.line)) << client.Stderr();
        }
    }
}

TEST_F(Faults, DebugSaysWhenAccessIsDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    // Linux asks for write permission on a socket file to connect to it, and mode 0600 leaves that
    // to the owner alone.
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r); }, {.mode = 0600});
    // The directory is opened up so that the refusal comes from the socket's own mode. A closed
    // directory would give the same error without testing it.
    ASSERT_EQ(chmod(host.Dir().c_str(), 0755), 0);
    Client client({KTMOX_E2E_CLIENT, "absent"}, {DeviceEnv(host.Path()), "KTMOXPCI_DEBUG=1"}, true);
    const int status = client.Wait();
    // 126 and 127 are the customary statuses for a program that cannot be run or found, as when
    // the build tree lies in a private directory.
    if (status == 126 || status == 127) GTEST_SKIP() << "the test programs are not reachable for uid 65534";
    EXPECT_EQ(status, 0) << client.Stderr();
    EXPECT_TRUE(Contains(client.Stderr(), "ktmoxpci: " + host.Path() +
                                              ": connect: Permission denied (is this user in group ktmoxpci?)\n"))
        << client.Stderr();
}

TEST_F(Faults, DebugSaysWhenTheDeviceOpened) {
    HostProcess host;
    ASSERT_TRUE(Serve(host, {"--simulate"}, "host.log"));
    Client client({KTMOX_E2E_CLIENT, "smoke"}, {DeviceEnv(Device()), "KTMOXPCI_DEBUG=1"});
    EXPECT_EQ(client.Wait(), 0) << client.Stderr();
    // The whole of stderr is compared, so requests and unload must add no line, and a single board
    // must be written in the singular.
    EXPECT_EQ(client.Stderr(), "ktmoxpci: " + Device() + ": connected, 1 board\n");
}

}  // namespace
}  // namespace ktmox::test

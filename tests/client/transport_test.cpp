// The client transport against fake hosts: the frames, the causes of a failed
// connect, replies that break the connection, time-outs, reconnecting and the
// protocol's largest requests.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "DeviceTransport.h"
#include "FakeHost.h"

namespace ktmox::client {
namespace {

using test::FakeHost;
using namespace std::chrono_literals;

// Options other than the time-out keep their defaults, so a test that uses this changes one
// setting. A value of 0 means no limit, which TimeOutZeroWaitsForTheReply relies on.
DeviceTransport::Options WithTimeout(uint32_t ms) {
    DeviceTransport::Options options;
    options.timeoutMs = ms;
    return options;
}

// CTL_COMMAND carrying `word` as its data; the driver-like host answers it back.
Result Command(DeviceTransport& transport, uint32_t word, uint32_t* answer = nullptr) {
    // Three 32-bit words make the 12 input bytes, with the data word at byte offset 8. Handlers
    // that treat one request differently find it there with InputWord(r, 8).
    const std::vector<uint8_t> in = FakeHost::Words({0, 0x4000, word});
    uint8_t out[8] = {};
    const Result r = transport.Request(CTL_COMMAND, in.data(), 12, out, sizeof out);
    // The answer is written even when the call failed, so a caller must check the Result before it
    // trusts the number.
    if (answer != nullptr) *answer = proto::GetU32(out);
    return r;
}

TEST(DeviceTransport, OneFrameEachWayAndOutputOnlyForASuccessStatus) {
    // Atomic because the handler runs while this thread is blocked inside Request, so it has to be
    // on another thread.
    std::atomic<int> n{0};
    FakeHost host([&](size_t, const std::vector<uint8_t>&) {
        // The first request gets a success with three output bytes, later ones a failure status
        // that still carries two bytes. The second reply shows that the status, not the length,
        // decides whether output is copied.
        return n++ == 0 ? FakeHost::Answer(STATUS_SUCCESS, {7, 8, 9})
                        : FakeHost::Answer(STATUS_NOT_IMPLEMENTED, {1, 2});
    });
    ASSERT_TRUE(host.Ready());
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    EXPECT_TRUE(transport.Connected());

    const uint8_t in[4] = {1, 2, 3, 4};
    uint8_t out[8] = {};
    Result r = transport.Request(CTL_COMMAND, in, sizeof in, out, sizeof out);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 3u);
    // Three bytes came back for an eight-byte buffer: index 2 holds the last of them and index 3
    // still holds the initial zero, so nothing past the reported length was written.
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(out[3], 0);
    // The header is three little-endian 32-bit words: the code 0x00222030, the input length 4 and
    // the output length 8. The four input bytes follow directly, 16 bytes in all.
    const std::vector<uint8_t> expected = {0x30, 0x20, 0x22, 0, 4, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4};
    // Index 0 is the command itself: the slot request made for a new connection is counted by
    // SlotRequests and does not appear in this list.
    EXPECT_EQ(host.Requests(0).at(0), expected);

    // Filled with 5 so that a stray copy of the reply's bytes 1 and 2 would show. The length is
    // still reported as 2 although the buffer stays as it was.
    uint8_t untouched[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    r = transport.Request(CTL_COMMAND, in, sizeof in, untouched, sizeof untouched);
    ASSERT_TRUE(r.Ok()) << "the host answered, with a failure status";
    EXPECT_EQ(r.status, STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(r.information, 2u);
    EXPECT_EQ(untouched[0], 5);
    EXPECT_EQ(host.Connections(), 1u);
}

TEST(DeviceTransport, AFailedConnectNamesItsCause) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r); });
    // A socket file with no one listening, as a host that crashed leaves it.
    const std::string stale = host.Dir() + "/stale";
    {
        // Binding creates the socket file and close does not remove it. As listen was never called
        // and the descriptor is gone, a connect to the path is refused although the file exists.
        const int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, stale.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(s);
    }
    // An ordinary file used below as if it were a directory, so the path lookup fails on a
    // component that exists but cannot contain anything.
    const std::string plainFile = host.Dir() + "/plain";
    close(open(plainFile.c_str(), O_CREAT | O_WRONLY, 0600));
    // Any user may listen on an abstract name; an empty path must not reach the
    // all-zero one.
    const int planted = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    {
        // The first path byte is zero and the full structure size is passed, which on Linux binds
        // an abstract name and creates no file. It also listens, so a connect that strayed there
        // would succeed and fail the test.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_EQ(bind(planted, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(planted, 4), 0);
    }
    struct Case {
        std::string path;
        Cause cause;
    };
    // The causes group different system errors: a missing directory, a refused connect and a file
    // in place of a directory all count as no host. The 200-character path cannot fit in sun_path,
    // which holds 108 bytes on Linux, and gets a cause of its own.
    const Case cases[] = {
        {"/nonexistent-dir/KTMOXPCI", Cause::kNoHost},
        {stale, Cause::kNoHost},
        {plainFile + "/below-a-file", Cause::kNoHost},
        {std::string(200, 'x'), Cause::kPathTooLong},
        {"", Cause::kNoHost},
    };
    for (const Case& c : cases) {
        DeviceTransport transport({});
        EXPECT_EQ(transport.Connect(c.path.c_str()).cause, c.cause) << c.path;
        EXPECT_FALSE(transport.Connected());
        EXPECT_EQ(transport.Descriptor(), -1);
        // A transport whose first Connect failed has nothing to restore, so a request reports
        // kNotOpen instead of trying the path again.
        EXPECT_EQ(Command(transport, 1).cause, Cause::kNotOpen) << "no connection, so no reconnect";
    }
    // Closed after the loop, because the abstract name lasts only as long as its socket and must
    // exist while the cases run.
    close(planted);
}

TEST(DeviceTransport, AnotherUserWithoutAccessIsDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r); },
                  {.mode = 0600});
    // The child must be able to pass through the directory. With that allowed, the refusal can
    // come from the socket's mode 0600 alone, since connecting to a Unix socket needs write
    // permission on it.
    ASSERT_EQ(chmod(host.Dir().c_str(), 0755), 0);  // the socket file's own mode decides
    const pid_t child = fork();
    if (child == 0) {
        // The order matters: groups and group ids go first, because after setresuid gives up root
        // the process may no longer change them. Exit code 3 tells a failed drop from a wrong
        // cause, which is 1.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            _exit(3);
        }
        DeviceTransport transport({});
        const Result r = transport.Connect(host.Path().c_str());
        // _exit leaves at once, so the forked copy runs neither the destructors of the parent's
        // host and transport nor the exit handlers of the test program.
        _exit(r.cause == Cause::kAccessDenied && r.error == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(host.Connections(), 0u);
}

// A reply the transport cannot pair with its request ends the connection: it is
// shut down, the request fails, and the next call reconnects.
TEST(DeviceTransport, BrokenRepliesDropTheConnection) {
    struct Case {
        const char* what;
        FakeHost::Action action;
    };
    // The reply header is two 32-bit words, status and output length. The oversized case sends 9
    // bytes where Command offers 8, and the last one announces 4 bytes but carries 2. The
    // three-byte frame cannot even hold a header.
    const Case cases[] = {
        {"host closes", FakeHost::Hangup()},
        {"frame shorter than its header", {FakeHost::Action::kReply, {0, 0, 0}, 0}},
        {"more bytes than asked for", {FakeHost::Action::kReply, FakeHost::Frame(0, std::vector<uint8_t>(9)), 0}},
        {"frame size contradicts its header", {FakeHost::Action::kReply, {0, 0, 0, 0, 4, 0, 0, 0, 1, 2}, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only connection 0 misbehaves. Later connections answer properly, so the second half of
        // the test can tell a recovered transport from one that stays broken.
        FakeHost host([&](size_t connection, const std::vector<uint8_t>& r) {
            return connection == 0 ? c.action : FakeHost::DriverReply(r);
        });
        DeviceTransport transport({});
        ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
        EXPECT_EQ(Command(transport, 1).cause, Cause::kConnectionLost);
        EXPECT_FALSE(transport.Connected());
        // With a bad frame the host keeps its side open, so seeing the end proves that the client
        // shut the connection down. In the hang-up case the host closed it itself and there is
        // nothing to wait for.
        EXPECT_TRUE(host.WaitFor([&] { return host.Ended(0) || c.action.kind == FakeHost::Action::kClose; }));

        // Waits out the reconnect interval with 20 ms to spare, so the next call may reconnect
        // whether or not a hold-off applies to this kind of failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectIntervalMs + 20));
        uint32_t answer = 0;
        EXPECT_TRUE(Command(transport, 42, &answer).Ok());
        EXPECT_EQ(answer, 42u);
        EXPECT_EQ(host.Connections(), 2u);
        EXPECT_EQ(host.Requests(1).size(), 1u) << "the failed request is never sent again";
    }
}

TEST(DeviceTransport, ATimedOutRequestDropsTheConnectionAndItsLateReplyIsNeverTaken) {
    FakeHost host([](size_t connection, const std::vector<uint8_t>& r) {
        // The first connection answers, but only long after the client gave up.
        return FakeHost::DriverReply(r, 0x0101, connection == 0 ? 700 : 0);
    });
    // The client gives up after 200 ms while the first connection's reply is due at 700 ms, so
    // that reply arrives with 500 ms to spare on the wrong side of the time-out.
    DeviceTransport transport(WithTimeout(200));
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    const auto start = std::chrono::steady_clock::now();
    const Result r = Command(transport, 1);
    EXPECT_EQ(r.cause, Cause::kTimedOut);
    // The lower bound is 10 ms under the time-out, to allow for timer rounding; a call that failed
    // early for some other reason would not reach it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
    EXPECT_FALSE(transport.Connected());
    EXPECT_TRUE(host.WaitFor([&] { return host.Ended(0); })) << "the connection is shut down";

    std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectIntervalMs + 20));
    uint32_t answer = 0;
    EXPECT_TRUE(Command(transport, 2, &answer).Ok());
    EXPECT_EQ(answer, 2u) << "the reply to the request of this call, not the late one";
    // Together with the 200 ms already waited, this passes the 700 ms at which the first reply was
    // due. The next request therefore shows that the late reply, once sent, did not reach the new
    // connection.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(Command(transport, 3, &answer).Ok());
    EXPECT_EQ(answer, 3u);
}

TEST(DeviceTransport, AConnectThatFindsTheBacklogFullTimesOut) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r); },
                  {.accept = false, .backlog = 0});
    // Fill the backlog the host never empties.
    std::vector<int> waiting;
    // The sockets do not block, so the first connect that finds the queue full fails at once and
    // ends the loop; a blocking one would hang the test here. The 64 is only a ceiling, as a
    // backlog of 0 fills much sooner.
    for (int i = 0; i < 64; ++i) {
        const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, host.Path().c_str());
        const int rc = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // Stored before the result is checked, so the socket whose connect failed is closed with
        // the others. They stay open until the transport has tried, because they are what keeps
        // the queue full.
        waiting.push_back(s);
        if (rc != 0) break;
    }
    DeviceTransport transport(WithTimeout(200));
    EXPECT_EQ(transport.Connect(host.Path().c_str()).cause, Cause::kTimedOut);
    for (int s : waiting) close(s);
}

TEST(DeviceTransport, TimeOutZeroWaitsForTheReply) {
    // The reply takes 300 ms, so a transport that took 0 as a limit that has already run out would
    // fail here.
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r, 0x0101, 300); });
    DeviceTransport transport(WithTimeout(0));
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    uint32_t answer = 0;
    EXPECT_TRUE(Command(transport, 5, &answer).Ok());
    EXPECT_EQ(answer, 5u);
}

// A host that drops every client at once: a caller in a tight loop reconnects at
// most once per interval, and every call in between fails at once.
TEST(DeviceTransport, ReconnectsAtMostOncePerInterval) {
    // The host closes each connection as it accepts it, so none ever carries a reply. That is the
    // case the hold-off exists for; a connection that had answered is reopened at once.
    FakeHost host([](size_t, const std::vector<uint8_t>&) { return FakeHost::Hangup(); }, {.closeOnAccept = true});
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    size_t calls = 0;
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_FALSE(Command(transport, 1).Ok());
        ++calls;
    }
    // The first connection came from Connect, not from a reconnect, so it is left out of the
    // count.
    const size_t attempts = host.Connections() - 1;
    // The lower bound shows that the transport goes on trying. The upper one allows two
    // connections per interval and five spare: an interval of 100 ms, for example, would give 2 *
    // 10 + 5 = 25 in the one second.
    EXPECT_GE(attempts, 3u);
    // An attempt whose send finds the connection gone goes once more at once.
    EXPECT_LE(attempts, 2 * (1000 / kReconnectIntervalMs) + 5) << "one attempt (and its resend) per interval at most";
    // If calls waited for the next permitted attempt, there would be about as many calls as
    // attempts. Ten times as many means that most of them returned without connecting.
    EXPECT_GT(calls, 10 * attempts) << "calls between attempts fail at once";
}

// A connection that broke after it had carried replies is reopened at once, by
// the next call, on a new descriptor, and the hook runs before that call's request.
TEST(DeviceTransport, ALostConnectionIsReopenedAtOnceAndRunsTheHookFirst) {
    FakeHost host([](size_t connection, const std::vector<uint8_t>& r) {
        // The connection number is tested first, so the input word is not read from the hook's
        // version request on connection 1, which has no input.
        if (connection == 0 && FakeHost::InputWord(r, 8) == 2) return FakeHost::Hangup();
        return FakeHost::DriverReply(r);
    });
    int hookRuns = 0;
    uint32_t hookVersion = 0;
    DeviceTransport::Options options;
    options.onReconnect = [&](DeviceTransport::Session& session) {
        ++hookRuns;
        uint8_t out[4] = {};
        // The hook sends through the Session it is given, on the new connection. hookVersion stays
        // 0 if that request fails, so the later comparison also proves that requests work inside
        // the hook.
        if (session.Request(CTL_GET_VERSION, nullptr, 0, out, sizeof out).Ok()) hookVersion = proto::GetU32(out);
    };
    DeviceTransport transport(options);
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    EXPECT_TRUE(Command(transport, 1).Ok());
    EXPECT_EQ(Command(transport, 2).cause, Cause::kConnectionLost);
    EXPECT_EQ(transport.Descriptor(), -1) << "the lost connection's number is given back";
    // Neither the first Connect nor the loss itself runs the hook; it waits for the next call,
    // which does the reconnecting.
    EXPECT_EQ(hookRuns, 0);

    uint32_t answer = 0;
    EXPECT_TRUE(Command(transport, 3, &answer).Ok()) << "no hold-off after a lost connection";
    EXPECT_EQ(answer, 3u);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(hookVersion, kInterfaceVersion);
    // The order on connection 1 is the point: the hook's version request came before the command
    // that caused the reconnect.
    EXPECT_EQ(host.Codes(1), (std::vector<uint32_t>{CTL_GET_VERSION, CTL_COMMAND}));
    EXPECT_GE(transport.Descriptor(), 0);
}

// A client that checks its requests against what it caches reconnects first, with
// no request of its own, so the hook has refreshed the cache before the check.
TEST(DeviceTransport, EnsureConnectedReconnectsWithoutSendingARequest) {
    FakeHost host([](size_t connection, const std::vector<uint8_t>& r) {
        if (connection == 0 && FakeHost::InputWord(r, 8) == 2) return FakeHost::Hangup();
        return FakeHost::DriverReply(r);
    });
    int hookRuns = 0;
    DeviceTransport::Options options;
    options.onReconnect = [&](DeviceTransport::Session&) { ++hookRuns; };
    DeviceTransport transport(options);
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    // Called on a live connection this must change nothing. The later count of 1 would be 2 if it
    // had reconnected here.
    EXPECT_TRUE(transport.EnsureConnected().Ok());
    EXPECT_EQ(Command(transport, 2).cause, Cause::kConnectionLost);
    EXPECT_FALSE(transport.Connected());
    // The host had answered on that connection (the slot request): no refusal to
    // space, the reconnect is at once.
    EXPECT_TRUE(transport.EnsureConnected().Ok());
    EXPECT_EQ(hookRuns, 1);
    EXPECT_TRUE(transport.Connected());
    EXPECT_TRUE(transport.EnsureConnected().Ok());
    EXPECT_EQ(hookRuns, 1) << "a working connection is kept";
    EXPECT_TRUE(Command(transport, 3).Ok());
    // The hook here only counts, so the single command is the one from the line above. A slot
    // request for the new connection would not be listed, as Codes leaves those out.
    EXPECT_EQ(host.Codes(1), (std::vector<uint32_t>{CTL_COMMAND})) << "the reconnect itself sent nothing";
}

// A host that went away while the client was idle: the send finds the connection
// gone, so the request never reached a host and goes out once more, on a new
// connection, within the same call.
TEST(DeviceTransport, ARequestThatNeverLeftIsSentAgainOnANewConnection) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r); });
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    ASSERT_TRUE(Command(transport, 1).Ok());
    host.Drop(0);
    // The host's end must be closed before the next send. Otherwise the send could still succeed,
    // the request would count as delivered, and the call would fail instead of being repeated.
    ASSERT_TRUE(host.WaitFor([&] { return host.Ended(0); }));
    uint32_t answer = 0;
    const Result r = Command(transport, 2, &answer);
    EXPECT_TRUE(r.Ok()) << CauseText(r.cause) << " " << r.error;
    EXPECT_EQ(answer, 2u);
    // Connection 0 carried the first command and nothing more, so the second really was not
    // delivered there and repeating it could not run it twice.
    EXPECT_EQ(host.Requests(0).size(), 1u);
    ASSERT_EQ(host.Requests(1).size(), 1u) << "sent once on the new connection";
}

// A request that reached the host before the connection broke is never sent again.
TEST(DeviceTransport, ARequestThatWasDeliveredIsNotSentAgain) {
    FakeHost host([](size_t connection, const std::vector<uint8_t>& r) {
        return connection == 0 && FakeHost::InputWord(r, 8) == 2 ? FakeHost::Hangup() : FakeHost::DriverReply(r);
    });
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    ASSERT_TRUE(Command(transport, 1).Ok());
    // Here the host had read the request before it hung up, so the command may have been carried
    // out and repeating it could do the work twice. The failure goes to the caller instead.
    EXPECT_EQ(Command(transport, 2).cause, Cause::kConnectionLost);
    // Still one connection: the failed call neither resent nor reconnected, and the reconnect is
    // left to the next call.
    EXPECT_EQ(host.Connections(), 1u);
}

// A child that closes every inherited descriptor and reuses the number of its
// parent's connection for a file of its own: the transport never touches that
// number (no dup onto it, no close, no send), and the child's requests go on a
// connection of its own with their own replies.
TEST(DeviceTransport, AForkedChildThatReusesTheNumberKeepsItsFile) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r); });
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    ASSERT_TRUE(Command(transport, 1).Ok());
    const int parentFd = transport.Descriptor();
    const std::string file = host.Dir() + "/child-file";
    const pid_t child = fork();
    if (child == 0) {
        close(parentFd);
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // open returns the lowest free number, which need not be the one just closed, so dup2
        // moves the file there when it differs. Exit code 3 marks a failed setup.
        if (fd < 0 || (fd != parentFd && dup2(fd, parentFd) != parentFd)) _exit(3);
        if (fd != parentFd) close(fd);
        int wrong = 0;
        // The words 100 to 149 differ from the parent's 1 and 2, so a reply that crossed between
        // the processes would be counted as wrong.
        for (uint32_t i = 0; i < 50; ++i) {
            uint32_t answer = 0;
            wrong += Command(transport, 100 + i, &answer).Ok() && answer == 100 + i ? 0 : 1;
        }
        struct stat st {};
        // A socket moved onto the number would no longer be a regular file, a close would make
        // fstat fail, and a frame written to it would make the file longer than 0 bytes.
        const bool stillTheFile = fstat(parentFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
        _exit(wrong == 0 && stillTheFile ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(host.Requests(0).size(), 1u) << "nothing of the child's on the parent's connection";
    // The child closed its copy of the descriptor, but the socket lives on while the parent holds
    // its own, so the parent's connection has to work as before.
    EXPECT_TRUE(Command(transport, 2).Ok());
}

// An echo host: the output is the input, cut to outLen.
FakeHost::Action Echo(const std::vector<uint8_t>& request) {
    const proto::RequestHeader h = proto::DecodeRequestHeader(request.data());
    // For the command list case below, 3076 bytes in and room for 2048 out give 2048, so the reply
    // never exceeds what the client asked for.
    const size_t n = std::min<size_t>(h.inLen, h.outLen);
    return FakeHost::Answer(STATUS_SUCCESS, std::vector<uint8_t>(request.begin() + proto::kRequestHeaderSize,
                                                                 request.begin() + proto::kRequestHeaderSize + n));
}

TEST(DeviceTransport, CarriesTheProtocolsLargestRequests) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return Echo(r); });
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    struct Case {
        uint32_t inLen;
        uint32_t outLen;
    };
    // The bound itself, and a command list of 256 entries.
    for (const Case c : {Case{4096, 4096}, Case{4 + 12 * 256, 8 * 256}}) {
        std::vector<uint8_t> in(c.inLen), out(c.outLen);
        // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so output
        // that was shifted or cut wrongly would not match the input.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
        const Result r = transport.Request(0x00222400, in.data(), c.inLen, out.data(), c.outLen);
        ASSERT_TRUE(r.Ok()) << c.inLen;
        EXPECT_EQ(r.information, std::min(c.inLen, c.outLen));
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + r.information, in.begin()));
    }
    // One byte past the 4096 accepted above. The call after it has a null pointer with a length of
    // 4. Both are refused before anything is sent, so they cost neither a frame nor the
    // connection.
    std::vector<uint8_t> big(4097);
    EXPECT_EQ(transport.Request(CTL_COMMAND, big.data(), 4097, nullptr, 0).cause, Cause::kBadRequest);
    EXPECT_EQ(transport.Request(CTL_COMMAND, nullptr, 4, nullptr, 0).cause, Cause::kBadRequest);
    EXPECT_EQ(host.Requests(0).size(), 2u) << "a request outside the bound is never sent";
    EXPECT_TRUE(transport.Connected());
}

TEST(DeviceTransport, EventsSayWhatHappened) {
    struct Case {
        Event event;
        const char* text;
    };
    // The fields are kind, cause, errno, path and time-out in microseconds. Whole milliseconds are
    // printed as such, 300000 as 300 ms, while 1500 stays 1500 us. A lost connection with errno 0
    // means that the host closed it; otherwise the system's error text is shown. The hint after a
    // failed connect follows the cause.
    const Case cases[] = {
        {{Event::Kind::kConnectFailed, Cause::kAccessDenied, EACCES, "/run/ktmoxpci/KTMOXPCI", 2000000},
         "/run/ktmoxpci/KTMOXPCI: connect: Permission denied (is this user in group ktmoxpci?)"},
        {{Event::Kind::kConnectFailed, Cause::kNoHost, ENOENT, "/tmp/x/KTMOXPCI", 2000000},
         "/tmp/x/KTMOXPCI: connect: No such file or directory (is ktmoxpcid running?)"},
        {{Event::Kind::kReconnectFailed, Cause::kNoHost, ECONNREFUSED, "/tmp/x/KTMOXPCI", 2000000},
         "reconnect: /tmp/x/KTMOXPCI: connect: Connection refused (is ktmoxpcid running?)"},
        {{Event::Kind::kConnectFailed, Cause::kTimedOut, EAGAIN, "/tmp/x/KTMOXPCI", 300000},
         "/tmp/x/KTMOXPCI: connect timed out after 300 ms"},
        {{Event::Kind::kTimedOut, Cause::kTimedOut, EAGAIN, "/tmp/x/KTMOXPCI", 1500},
         "request timed out after 1500 us; connection dropped"},
        {{Event::Kind::kTimedOut, Cause::kTimedOut, EAGAIN, "/tmp/x/KTMOXPCI", 2000000},
         "request timed out after 2000 ms; connection dropped"},
        {{Event::Kind::kConnectionLost, Cause::kConnectionLost, 0, "/tmp/x/KTMOXPCI", 2000000},
         "connection lost: the host closed it"},
        {{Event::Kind::kConnectionLost, Cause::kConnectionLost, EPIPE, "/tmp/x/KTMOXPCI", 2000000},
         "connection lost: Broken pipe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeEvent(c.event), c.text);
    }
}

TEST(DeviceTransport, ReportsEachCauseOnceAsItHappens) {
    FakeHost host([](size_t, const std::vector<uint8_t>&) { return FakeHost::Silent(); });
    // Declared before the transports, so the callback's reference stays valid until they are
    // destroyed.
    std::vector<Event::Kind> kinds;
    DeviceTransport::Options options;
    options.timeoutMs = 100;
    options.onEvent = [&](const Event& e) { kinds.push_back(e.kind); };
    {
        DeviceTransport missing(options);
        EXPECT_FALSE(missing.Connect("/nonexistent-dir/KTMOXPCI").Ok());
    }
    DeviceTransport transport(options);
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    EXPECT_EQ(Command(transport, 1).cause, Cause::kTimedOut);
    EXPECT_EQ(Command(transport, 1).cause, Cause::kTimedOut) << "a new connection at once, no hold-off";
    // The exact list shows what stays quiet as well: the successful first connect, the reconnect
    // before the second command and the destruction of the unconnected transport add no events.
    EXPECT_EQ(kinds,
              (std::vector<Event::Kind>{Event::Kind::kConnectFailed, Event::Kind::kTimedOut, Event::Kind::kTimedOut}));
    EXPECT_EQ(host.Connections(), 2u);
}

TEST(ParseTimeoutMs, DecimalMillisecondsOnly) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t ms;
    };
    // The largest accepted value is 2^31 - 1, and one more is refused. The 20-digit number does
    // not fit in 64 bits either, so it must be refused, not clamped or wrapped. Signs, leading
    // blanks and trailing letters are refused too.
    const Case cases[] = {{"2000", true, 2000}, {"0", true, 0},    {"2147483647", true, 2147483647},
                          {"", false, 0},       {"abc", false, 0}, {"-1", false, 0},
                          {"12x", false, 0},    {" 5", false, 0},  {"2147483648", false, 0},
                          {"99999999999999999999", false, 0}};
    for (const Case& c : cases) {
        // 77 is not among the expected results, so finding it afterwards proves that a refused
        // text leaves the caller's value alone.
        uint32_t ms = 77;
        EXPECT_EQ(ParseTimeoutMs(c.text, &ms), c.ok) << c.text;
        EXPECT_EQ(ms, c.ok ? c.ms : 77u) << c.text;
    }
    // A null text is refused before the output pointer is used, which is null here as well.
    EXPECT_FALSE(ParseTimeoutMs(nullptr, nullptr));
}

}  // namespace
}  // namespace ktmox::client

// The request slot between the client transport and the host: the same answers
// and port accesses as the socket, the silent fall-back to the socket, late
// replies dropped by sequence number, a forked child on a connection of its own,
// and hosts that die while a client spins or sleeps.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "DeviceTransport.h"
#include "FakeHost.h"
#include "HostProcess.h"
#include "InProcessHost.h"

namespace ktmox::client {
namespace {

using test::FakeHost;
using namespace std::chrono_literals;

// Sets an environment variable for the life of the object (the transport reads
// KTMOXPCI_SLOT and KTMOXPCI_SPIN_US when it is made).
class Env {
public:
    Env(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        if (old != nullptr) old_ = old, had_ = true;
        setenv(name, value, 1);
    }
    ~Env() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

struct Answer {
    Cause cause;
    uint32_t status;
    uint32_t information;
    std::vector<uint8_t> out;
    bool operator==(const Answer&) const = default;
};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) { return FakeHost::Words(words); }

// One script of requests: good ones of every kind, and ones the driver refuses.
std::vector<Answer> RunScript(DeviceTransport& transport) {
    struct Step {
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t outLen;
    };
    auto word = [](uint8_t command, uint8_t channel) { return uint32_t{cmd::MakeCommandWord(command, channel)}; };
    const uint32_t daWrite = word(cmd::kDaWrite, 0), adConvert = word(cmd::kAdConvert, 0);
    const uint32_t encLoad = word(cmd::kEncLoad, 0), encRead = word(cmd::kEncRead, 0);
    std::vector<Step> steps = {
        {CTL_GET_VERSION, {}, 4},
        {CTL_GET_BOARD_LIST, {}, 16},
        {CTL_GET_BOARD_INFO, Words({0}), 16},
        {CTL_GET_BOARD_INFO, Words({3}), 16},
        {CTL_COMMAND, Words({0, daWrite | 2, 3000}), 8},
        {CTL_COMMAND, Words({0, adConvert | 2, 0}), 8},
        {CTL_COMMAND, Words({0, encLoad | 1, 1234}), 8},
        {CTL_COMMAND, Words({0, encRead | 1, 0}), 8},
        {CTL_COMMAND, Words({2, adConvert | 1, 0}), 8},  // a board that is absent
        {CTL_COMMAND_LIST, Words({2, 0, daWrite | 5, 100, 0, adConvert | 5, 0}), 16},
        {CTL_COMMAND_LIST, Words({0}), 8},                // count 0: refused whole
        {CTL_COMMAND, Words({0, adConvert | 1}), 2},       // output too short
        {BufferedCode(0x9F0), {}, 0},                       // not implemented
    };
    std::vector<Answer> answers;
    for (const Step& s : steps) {
        std::vector<uint8_t> out(s.outLen, 0xEE);
        const Result r = transport.Request(s.code, s.in.data(), static_cast<uint32_t>(s.in.size()), out.data(), s.outLen);
        answers.push_back({r.cause, r.status, r.information, out});
    }
    return answers;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two hosts on the same simulated machine, each tracing its port accesses: the
// script on the slot and on the socket gets the same statuses, results and trace.
TEST(RequestSlot, SlotAndSocketGiveTheSameAnswersAndPortAccesses) {
    test::TempDir dir;
    std::vector<Answer> answers[2];
    std::string traces[2];
    for (int slot = 0; slot < 2; ++slot) {
        Env env("KTMOXPCI_SLOT", slot ? "1" : "0");
        const std::string device = dir / ("dev" + std::to_string(slot));
        const std::string trace = dir / ("trace" + std::to_string(slot));
        test::HostProcess host;
        ASSERT_TRUE(host.StartServing({"--simulate", "--device", device, "--trace", trace}, device, dir / "host.log"));
        DeviceTransport transport({});
        ASSERT_TRUE(transport.Connect(device.c_str()).Ok());
        answers[slot] = RunScript(transport);
        EXPECT_EQ(transport.OnSlot(), slot == 1);
        transport.Close();
        ASSERT_EQ(host.Stop(), 0);
        traces[slot] = ReadAll(trace);
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(proto::GetU32(answers[1][5].out.data()), 3000u) << "A/D 2 reads D/A 2";
    EXPECT_EQ(proto::GetU32(answers[1][7].out.data()), 1234u);
    EXPECT_FALSE(traces[0].empty());
    EXPECT_EQ(traces[0], traces[1]);
}

// An older host answers CTL_OPEN_SLOT not implemented: the client stays on the
// socket and says nothing; KTMOXPCI_SLOT=0 does not even ask.
TEST(RequestSlot, AHostWithoutSlotsKeepsTheClientOnTheSocketSilently) {
    FakeHost host([](size_t, const std::vector<uint8_t>& r) { return FakeHost::DriverReply(r); });
    int events = 0;
    DeviceTransport::Options options;
    options.onEvent = [&](const Event&) { ++events; };
    {
        DeviceTransport transport(options);
        ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
        uint8_t out[4] = {};
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(transport.Request(CTL_GET_VERSION, nullptr, 0, out, 4).Ok());
        EXPECT_EQ(proto::GetU32(out), kInterfaceVersion);
        EXPECT_FALSE(transport.OnSlot());
        EXPECT_EQ(host.SlotRequests(), 1u) << "asked once per connection";
        EXPECT_EQ(host.Codes(0).size(), 3u);
    }
    Env env("KTMOXPCI_SLOT", "0");
    DeviceTransport transport(options);
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    uint8_t out[4] = {};
    ASSERT_TRUE(transport.Request(CTL_GET_VERSION, nullptr, 0, out, 4).Ok());
    EXPECT_EQ(host.SlotRequests(), 1u);
    EXPECT_EQ(events, 0);
}

// A code the test's host answers slowly, by itself.
constexpr uint32_t kSlowCode = BufferedCode(0x9F1);

host::ServerSettings SlowOnRequest(std::atomic<int>* served) {
    host::ServerSettings settings;
    settings.hostRequest = [served](DeviceRequest& request, host::RequestContext&) {
        if (request.code != kSlowCode) return false;
        std::this_thread::sleep_for(300ms);
        request.status = STATUS_SUCCESS;
        request.information = 4;
        proto::PutU32(request.systemBuffer, 0x51055);
        ++*served;
        return true;
    };
    return settings;
}

// A request that times out on the slot costs that call: its late reply is
// dropped by its sequence number and the connection stays.
TEST(RequestSlot, ALateReplyIsDroppedAndTheConnectionStays) {
    std::atomic<int> slowServed{0};
    test::InProcessHost host(SlowOnRequest(&slowServed));
    ASSERT_TRUE(host.Ready());
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    uint8_t out[4] = {};
    ASSERT_TRUE(transport.Request(CTL_GET_VERSION, nullptr, 0, out, 4).Ok());
    ASSERT_TRUE(transport.OnSlot());

    transport.SetTimeoutUs(50000);
    const Result late = transport.Request(kSlowCode, nullptr, 0, out, 4);
    EXPECT_EQ(late.cause, Cause::kTimedOut);
    transport.SetTimeoutUs(5000000);
    uint8_t version[4] = {};
    const Result next = transport.Request(CTL_GET_VERSION, nullptr, 0, version, 4);
    ASSERT_TRUE(next.Ok()) << CauseText(next.cause);
    EXPECT_EQ(proto::GetU32(version), kInterfaceVersion) << "its own reply, not the late one";
    EXPECT_EQ(slowServed.load(), 1);
    EXPECT_TRUE(transport.OnSlot());
    EXPECT_EQ(host.Server().ConnectionCount(), 1u) << "the connection stayed";
}

// A forked child never touches its parent's slot (it is not even mapped in the
// child): it opens a connection of its own; the parent's slot goes on working.
TEST(RequestSlot, AForkedChildUsesAConnectionOfItsOwn) {
    test::InProcessHost host;
    ASSERT_TRUE(host.Ready());
    DeviceTransport transport({});
    ASSERT_TRUE(transport.Connect(host.Path().c_str()).Ok());
    uint8_t out[8] = {};
    const std::vector<uint8_t> in = Words({0, cmd::MakeCommandWord(cmd::kEncLoad, 1), 77});
    ASSERT_TRUE(transport.Request(CTL_COMMAND, in.data(), 12, out, 8).Ok());
    ASSERT_TRUE(transport.OnSlot());
    const pid_t child = fork();
    if (child == 0) {
        const std::vector<uint8_t> read = Words({0, cmd::MakeCommandWord(cmd::kEncRead, 1), 0});
        uint8_t answer[8] = {};
        const bool onParentsSlot = transport.OnSlot();
        const bool ok = transport.Request(CTL_COMMAND, read.data(), 12, answer, 8).Ok() && proto::GetU32(answer) == 77;
        _exit(!onParentsSlot && ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(transport.Request(CTL_GET_VERSION, nullptr, 0, out, 4).Ok());
    EXPECT_TRUE(transport.OnSlot());
}

// The host dies while a client waits on the slot, spinning or asleep: the call
// fails within its time-out, as a lost connection, and the next one reconnects
// to a new host.
TEST(RequestSlot, AHostKilledWhileTheClientSpinsOrSleepsFailsTheCall) {
    for (const char* spin : {"-1", "0"}) {
        SCOPED_TRACE(spin);
        Env env("KTMOXPCI_SPIN_US", spin);
        test::TempDir dir;
        const std::string device = dir / "KTMOXPCI";
        test::HostProcess host;
        ASSERT_TRUE(host.StartServing({"--simulate", "--device", device}, device, dir / "host.log"));
        DeviceTransport::Options options;
        options.timeoutMs = 10000;
        DeviceTransport transport(options);
        ASSERT_TRUE(transport.Connect(device.c_str()).Ok());
        uint8_t out[4] = {};
        ASSERT_TRUE(transport.Request(CTL_GET_VERSION, nullptr, 0, out, 4).Ok());
        ASSERT_TRUE(transport.OnSlot());
        kill(host.Pid(), SIGSTOP);
        std::thread killer([&] {
            std::this_thread::sleep_for(100ms);
            kill(host.Pid(), SIGKILL);
        });
        const auto start = std::chrono::steady_clock::now();
        const Result r = transport.Request(CTL_GET_VERSION, nullptr, 0, out, 4);
        const auto took = std::chrono::steady_clock::now() - start;
        killer.join();
        host.Wait();
        EXPECT_EQ(r.cause, Cause::kConnectionLost);
        EXPECT_LT(took, 8s) << "noticed before the 10 s time-out";
        std::printf("[ figures  ] spin %s: the dead host noticed after %lld ms\n", spin,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

}  // namespace
}  // namespace ktmox::client

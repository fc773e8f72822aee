// Where the serving threads run: the CPU list and priority options, the probe
// that refuses a priority the host may not have, and what a connection thread
// gets (its stack size, its CPUs), seen from inside that thread.
#include <gtest/gtest.h>
#include <grp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "HostOptions.h"
#include "HostProcess.h"
#include "RequestServer.h"
#include "SimMachine.h"
#include "TestClient.h"
#include "ThreadPlacement.h"

namespace ktmox::host {
namespace {

// The set is cleared first because a local cpu_set_t starts with indeterminate contents.
cpu_set_t Cpus(std::initializer_list<int> list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : list) CPU_SET(static_cast<size_t>(cpu), &set);
    return set;
}

TEST(CpuList, ParsesNumbersRangesAndListsAsTasksetWritesThem) {
    // Each row gives the text, the set it means and the text written back. The last is normalised:
    // "5,2-3,3" loses its order and its duplicate and returns as "2-3,5", and "1-1" shrinks to
    // "1". CPU 1023 is the highest a cpu_set_t holds.
    const struct {
        const char* text;
        cpu_set_t cpus;
        const char* canonical;
    } good[] = {
        {"2", Cpus({2}), "2"},
        {"0-3", Cpus({0, 1, 2, 3}), "0-3"},
        {"2-3,5", Cpus({2, 3, 5}), "2-3,5"},
        {"5,2-3,3", Cpus({2, 3, 5}), "2-3,5"},
        {"1-1", Cpus({1}), "1"},
        {"1023", Cpus({1023}), "1023"},
    };
    for (const auto& c : good) {
        cpu_set_t parsed;
        std::string error;
        ASSERT_TRUE(ParseCpuList(c.text, parsed, error)) << c.text << ": " << error;
        EXPECT_TRUE(CPU_EQUAL(&parsed, &c.cpus)) << c.text;
        EXPECT_EQ(CpuListText(parsed), c.canonical);
    }
    // Empty items, open or reversed ranges, signs, spaces and hex are refused, as are numbers from
    // 1024 up, including one too large for 32 bits. Each refusal must also leave a message.
    for (const char* bad : {"", ",", "1,", ",1", "1,,2", "a", "-1", "1-", "-", "3-2", " 1", "1 ", "+1", "0x2", "1024",
                            "99999999999", "1-1024", "1:2"}) {
        cpu_set_t parsed;
        std::string error;
        EXPECT_FALSE(ParseCpuList(bad, parsed, error)) << "'" << bad << "'";
        EXPECT_FALSE(error.empty()) << "'" << bad << "'";
    }
}

// The lowest CPU this thread may run on. CPU 0 may be outside the allowed set, for instance in a
// container, so the tests ask instead of assuming it.
int FirstAllowedCpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(static_cast<size_t>(cpu), &allowed)) return cpu;
    }
    return 0;
}

TEST(HostOptionsParse, FifoAndCpuSetTheServingThreadsPlacement) {
    const std::string cpu = std::to_string(FirstAllowedCpu());
    // cpu must outlive this array, which borrows its characters.
    const char* argv[] = {"ktmoxpcid", "--simulate", "--fifo", "70", "--cpu", cpu.c_str()};
    HostOptions o;
    std::string error;
    ASSERT_TRUE(ParseHostOptions(6, argv, o, error)) << error;
    EXPECT_EQ(o.serving.fifoPriority, 70);
    ASSERT_TRUE(o.serving.pinned);
    EXPECT_EQ(CpuListText(o.serving.cpus), cpu);

    const char* none[] = {"ktmoxpcid", "--simulate"};
    // The same options object is parsed into again, so the priority and CPUs of the first call
    // must be gone afterwards.
    ASSERT_TRUE(ParseHostOptions(2, none, o, error)) << error;
    EXPECT_TRUE(o.serving.Empty());

    // The expected text is a prefix of the message, so rows may leave out its end. "2-" is
    // malformed, while 1023 is a well-formed number that fails against the CPUs this process may
    // use.
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--fifo", "0"}, "--fifo 0: not a SCHED_FIFO priority (1..99)"},
        {{"--fifo", "100"}, "--fifo 100: not a SCHED_FIFO priority (1..99)"},
        {{"--fifo", "-5"}, "--fifo -5: not a SCHED_FIFO priority"},
        {{"--fifo", "high"}, "--fifo high: not a SCHED_FIFO priority"},
        {{"--fifo"}, "option '--fifo' requires an argument"},
        {{"--cpu", "2-"}, "--cpu 2-: '2-' is not a CPU number or a range"},
        {{"--cpu", "1023"}, "--cpu 1023: CPU 1023 is not among the CPUs this process may use"},
        {{"--cpu="}, "option '--cpu' requires a non-empty argument"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> args = {"ktmoxpcid", "--simulate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_FALSE(ParseHostOptions(static_cast<int>(args.size()), args.data(), o, error)) << c.error;
        // rfind with position 0 can match at the start alone, which makes it a prefix test.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// In a child without real-time rights (no CAP_SYS_NICE: another uid when run as
// root; RLIMIT_RTPRIO 0), the probe refuses --fifo and says what it needs.
TEST(PlacementProbe, RefusesAPriorityTheProcessMayNotSet) {
    // The pipe carries the probe's message out of the child, whose memory the parent cannot see.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it runs none of the test program's exit handlers. Its
    // code is the verdict: 0 when the probe refused, 1 when it accepted, 98 or 99 when the rights
    // could not be dropped.
    if (child == 0) {
        close(out[0]);
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0) _exit(98);
        // Groups and gid go before the uid, because after setuid the process no longer has the
        // right to change them. Leaving root for another uid also clears CAP_SYS_NICE.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        Placement placement;
        placement.fifoPriority = 50;
        std::string error;
        const bool ok = ProbePlacement(placement, error);
        (void)!write(out[1], error.data(), error.size());
        _exit(ok ? 1 : 0);
    }
    // The parent's copy of the write end must be closed, or the read loop would wait for an end of
    // file that never comes.
    close(out[1]);
    std::string error;
    char buffer[512];
    // Reads until the child's end closes and calls waitpid after that, so the child cannot be left
    // blocked on a full pipe.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 99) << "cannot drop to uid 65534";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the probe took SCHED_FIFO without the right to";
    EXPECT_EQ(error.rfind("SCHED_FIFO priority 50: refused (", 0), 0u) << error;
    EXPECT_NE(error.find("CAP_SYS_NICE"), std::string::npos) << error;
    EXPECT_NE(error.find("LimitRTPRIO="), std::string::npos) << error;
}

// A server on a listening socket in a private directory, with a hook that runs
// on the connection thread after each request.
class ConnectionThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char pattern[] = "/tmp/ktmox-placement-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/D";
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the copy stops one byte short, so the path stays terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listen_, 16), 0);
        machine_ = sim::SimMachine::Default();
        dev_.io = &machine_->Ports();
    }
    // The server goes first, since it works with the listening socket and the simulated machine.
    // TearDown also runs after a failed SetUp, hence the test for a socket that was not opened.
    void TearDown() override {
        server_.reset();
        if (listen_ >= 0) close(listen_);
        std::filesystem::remove_all(dir_);
    }
    // Starts the server with placement, sends one request and answers what the
    // connection thread saw.
    struct Seen {
        size_t stackSize = 0;
        cpu_set_t cpus{};
    };
    // The hook fills seen_ on the connection thread and the caller reads it on the test thread, so
    // both hold mutex_. The server stays in server_ after the return, until TearDown, because its
    // hook refers to this fixture.
    Seen OneRequest(const Placement& placement) {
        ServerSettings settings;
        settings.placement = placement;
        settings.afterRequest = [this](std::string&) {
            std::lock_guard lock(mutex_);
            pthread_attr_t attr;
            // pthread_getattr_np reports the attributes of the running thread, not the defaults
            // for new ones. It has to be called on the connection thread itself.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &seen_.stackSize);
                pthread_attr_destroy(&attr);
            }
            // Process id 0 means the calling thread, so this too must run inside the hook.
            sched_getaffinity(0, sizeof seen_.cpus, &seen_.cpus);
            return true;
        };
        server_ = std::make_unique<RequestServer>(dev_, listen_, std::move(settings));
        std::string error;
        EXPECT_TRUE(server_->Start(error)) << error;
        test::TestClient client(path_);
        EXPECT_TRUE(client.Connected());
        EXPECT_TRUE(client.SendRaw({0}));  // any frame: refused, but served
        EXPECT_TRUE(client.ReceiveRaw().has_value());
        std::lock_guard lock(mutex_);
        return seen_;
    }

    std::string dir_, path_;
    int listen_ = -1;
    std::unique_ptr<sim::SimMachine> machine_;
    DriverContext dev_;
    std::unique_ptr<RequestServer> server_;
    std::mutex mutex_;
    Seen seen_;
};

TEST_F(ConnectionThreadTest, RunsOnASmallStackOnTheCpusItWasGiven) {
    Placement placement;
    placement.pinned = true;
    // A single CPU taken from the allowed set makes the pinning visible on a machine with several.
    placement.cpus = Cpus({FirstAllowedCpu()});
    const Seen seen = OneRequest(placement);
    EXPECT_EQ(seen.stackSize, kConnectionStackSize);
    EXPECT_LE(kConnectionStackSize, 256u * 1024u);
    EXPECT_TRUE(CPU_EQUAL(&seen.cpus, &placement.cpus)) << CpuListText(seen.cpus);
}

// VmSize of a process from /proc, in KiB.
long AddressSpaceKiB(pid_t pid) {
    const std::string status = test::ReadText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmSize:");
    // Skips the seven characters of "VmSize:"; atol then passes over the blanks and stops before
    // the unit. "VmSize: 123456 kB" gives 123456, and a missing line gives -1.
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 7);
}

// Hundreds of clients used to cost the host gigabytes of address space (a stack
// reservation and a malloc arena per connection thread), kept after they left.
TEST(HostAddressSpace, StaysSmallWithManyClientsAndAfterTheyLeave) {
#ifdef KTMOX_SANITIZED
    GTEST_SKIP() << "a sanitizer's allocator reserves its own address space per thread";
#endif
    test::TempDir dir;
    test::HostProcess host;
    ASSERT_TRUE(host.StartServing({"--simulate", "--device", dir / "D"}, dir / "D", dir / "err"))
        << host.Stderr();
    const long idle = AddressSpaceKiB(host.Pid());
    constexpr int kClients = 128;
    std::vector<std::unique_ptr<test::TestClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        // The clients stay connected in the vector, and each waits for its answer, so all 128
        // connections have been served when the address space is measured.
        clients.push_back(std::make_unique<test::TestClient>(dir / "D"));
        ASSERT_TRUE(clients.back()->SendRaw({0}));  // served on the connection's own thread
        ASSERT_TRUE(clients.back()->ReceiveRaw().has_value());
    }
    const long busy = AddressSpaceKiB(host.Pid());
    clients.clear();
    // A generous bound: 128 threads at the default 8 MiB stack, or an arena
    // each, would be 1 GiB or more.
    constexpr long kBoundKiB = kClients * 1024;
    // The bound is 128 * 1024 = 131072 KiB, or 1 MiB per client. The growth over the idle host is
    // compared, not its absolute size.
    EXPECT_LT(busy - idle, kBoundKiB) << "idle " << idle << " KiB, " << kClients << " clients " << busy << " KiB";
    // Waits up to 200 * 10 ms = 2 seconds for the connection threads to go, so that the next check
    // measures the host after the clients have left.
    for (int i = 0; i < 200 && host.Threads() > 2; ++i) usleep(10000);
    EXPECT_LT(AddressSpaceKiB(host.Pid()) - idle, kBoundKiB);
    EXPECT_EQ(host.Stop(), 0);
}

TEST(HostPlacementOptions, ABadCpuListIsAUsageErrorBeforeLoad) {
    test::TempDir dir;
    // The three lists fail for different reasons: a CPU this process may not use, a reversed range
    // and text that is no number.
    for (const char* list : {"1023", "2-1", "x"}) {
        test::HostProcess host;
        // Start is used and not StartServing, because this host is expected to exit by itself
        // without serving.
        ASSERT_TRUE(host.Start({"--simulate", "--device", dir / "D", "--cpu", list}, dir / "err"));
        EXPECT_EQ(host.Wait(), kExitUsage) << list;
        EXPECT_NE(host.Stderr().find(std::string("--cpu ") + list + ": "), std::string::npos) << host.Stderr();
        EXPECT_EQ(host.Stderr().find("load"), std::string::npos) << "refused before load: " << host.Stderr();
        // The device path must not have been created by a host that refused its options.
        EXPECT_FALSE(test::PathExists(dir / "D"));
    }
}

}  // namespace
}  // namespace ktmox::host

// The cost of the device socket: one CTL_COMMAND round trip from a client process
// through a running ktmoxpcid, next to a bare SOCK_SEQPACKET ping-pong with the
// same message sizes (their ratio is the host's overhead; the aim is at most 1.2),
// and the aggregate rate of 4 clients on 4 boards against 1 client.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "DeviceProtocol.h"
#include "SeqpacketPingPong.h"

namespace {

using namespace ktmox;

constexpr int kBoards = 4;

std::string FourBoardMachine() {
    std::string slots;
    for (int i = 0; i < kBoards; ++i) {
        char slot[200];
        std::snprintf(slot, sizeof slot, R"(%s{"bus": 0, "slot": %d, "io_bases": ["0x%04X", "0x%04X"]})",
                      i == 0 ? "" : ", ", 4 + i, 0xD000 + 0x200 * i, 0xD100 + 0x200 * i);
        slots += slot;
    }
    return R"({"slots": [)" + slots + "]}";
}

int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A ktmoxpcid on a simulated machine in a temporary directory, for the whole run.
class Host {
public:
    explicit Host(const std::string& machineText, bool traced = false) {
        char name[] = "/tmp/ktmox-bench-XXXXXX";
        dir_ = mkdtemp(name);
        device_ = dir_ + "/KTMOXPCI";
        const std::string machine = dir_ + "/machine.json";
        const std::string trace = dir_ + "/trace";
        std::ofstream(machine) << machineText;
        pid_ = fork();
        if (pid_ == 0) {
            // A benchmark that dies (a closed pipe, a kill) takes its host with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            std::vector<const char*> argv = {"ktmoxpcid", "--machine", machine.c_str(), "--device", device_.c_str()};
            if (traced) argv.insert(argv.end(), {"--trace", trace.c_str()});
            argv.push_back(nullptr);
            execv(KTMOXPCID_PATH, const_cast<char* const*>(argv.data()));
            _exit(126);
        }
        for (int i = 0; i < 2000; ++i) {
            const int fd = Connect(device_);
            if (fd >= 0) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Host() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        std::filesystem::remove_all(dir_);
    }
    const std::string& Device() const { return device_; }

private:
    std::string dir_, device_;
    pid_t pid_ = -1;
};

Host& SharedHost() {
    static Host host(FourBoardMachine());
    return host;
}

// A device connection sending the library's 8-byte CTL_COMMAND: 20 bytes out, 16 back.
class CommandClient {
public:
    CommandClient(const std::string& device, uint16_t board, uint16_t word) : fd_(Connect(device)) {
        proto::EncodeRequestHeader(request_, {CTL_COMMAND, 8, kCommandReplySize});
        proto::PutU32(request_ + 12, board);
        proto::PutU32(request_ + 16, word);
    }
    ~CommandClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ready() const { return fd_ >= 0; }
    bool RoundTrip() { return Exchange() == static_cast<ssize_t>(proto::kReplyHeaderSize + kCommandReplySize) &&
                              proto::GetU32(reply_) == STATUS_SUCCESS; }
    // Any reply will do (a refused command answers its header only).
    bool Answered() { return Exchange() >= static_cast<ssize_t>(proto::kReplyHeaderSize); }

private:
    ssize_t Exchange() {
        if (send(fd_, request_, sizeof request_, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request_)) return -1;
        return recv(fd_, reply_, sizeof reply_, 0);
    }

    int fd_;
    uint8_t request_[bench::kCommandRequestSize];
    uint8_t reply_[proto::kMaxReplySize];
};

// The board revision: a command that reaches RunCommand but no port, so the
// round trip is the host's own cost.
constexpr uint16_t kRevisionWord = cmd::MakeCommandWord(cmd::kBoardRevision, 0);
// A D/A read-back: one port access on the simulated board.
constexpr uint16_t kReadBackWord = cmd::MakeCommandWord(cmd::kDaReadBack, 0);

void BM_HostCommandRoundTrip(benchmark::State& state) {
    CommandClient client(SharedHost().Device(), 0, static_cast<uint16_t>(state.range(0)));
    if (!client.Ready()) return state.SkipWithError("no host");
    for (auto _ : state) {
        if (!client.RoundTrip()) return state.SkipWithError("request failed");
    }
}
BENCHMARK(BM_HostCommandRoundTrip)->Arg(kRevisionWord)->Arg(kReadBackWord)->ArgName("word");

void BM_BareSeqpacketPingPong(benchmark::State& state) {
    bench::SeqpacketPingPong pingPong;
    if (!pingPong.Ready()) return state.SkipWithError("no peer");
    for (auto _ : state) {
        if (!pingPong.RoundTrip()) return state.SkipWithError("peer gone");
    }
}
BENCHMARK(BM_BareSeqpacketPingPong);

// Both round trips in alternating batches, so drift of the machine hits both
// alike; the counter host_to_bare is their time ratio.
void BM_HostToBareRatio(benchmark::State& state) {
    constexpr int kBatch = 2000;
    CommandClient client(SharedHost().Device(), 0, kRevisionWord);
    bench::SeqpacketPingPong pingPong;
    if (!client.Ready() || !pingPong.Ready()) return state.SkipWithError("no host or peer");
    using Clock = std::chrono::steady_clock;
    Clock::duration host{}, bare{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) client.RoundTrip();
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) pingPong.RoundTrip();
        auto t2 = Clock::now();
        host += t1 - t0;
        bare += t2 - t1;
    }
    const double ratio = bare.count() > 0 ? static_cast<double>(host.count()) / static_cast<double>(bare.count()) : 0;
    state.counters["host_to_bare"] = ratio;
    state.counters["host_us"] = std::chrono::duration<double, std::micro>(host).count() /
                                (static_cast<double>(state.iterations()) * kBatch);
    state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bare).count() /
                                (static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(BM_HostToBareRatio)->Unit(benchmark::kMillisecond);

// N client processes, client i on board i, each doing a batch of round trips per
// iteration; items per second is the aggregate request rate.
class ClientProcesses {
public:
    ClientProcesses(int count, const std::string& device, int batch) {
        for (int i = 0; i < count; ++i) {
            int go[2], done[2];
            if (pipe(go) != 0 || pipe(done) != 0) return;
            const pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                close(done[0]);
                // The other clients' pipe ends: held here, they would keep those clients from seeing the end.
                for (const Client& other : clients_) {
                    close(other.go);
                    close(other.done);
                }
                CommandClient client(device, static_cast<uint16_t>(i), kReadBackWord);
                char byte = client.Ready() ? 1 : 0;
                while (read(go[0], &byte, 1) == 1) {
                    for (int n = 0; n < batch; ++n) byte = client.RoundTrip() ? byte : 0;
                    if (write(done[1], &byte, 1) != 1) break;
                }
                _exit(0);
            }
            close(go[0]);
            close(done[1]);
            clients_.push_back({pid, go[1], done[0]});
        }
    }
    ~ClientProcesses() {
        for (const Client& c : clients_) {
            close(c.go);
            close(c.done);
            waitpid(c.pid, nullptr, 0);
        }
    }
    // One batch on every client at once; false when a request failed.
    bool RunBatch() {
        char byte = 1;
        for (const Client& c : clients_) (void)!write(c.go, &byte, 1);
        bool ok = true;
        for (const Client& c : clients_) ok = read(c.done, &byte, 1) == 1 && byte == 1 && ok;
        return ok;
    }

private:
    struct Client {
        pid_t pid;
        int go;
        int done;
    };
    std::vector<Client> clients_;
};

void BM_ClientsOnTheirOwnBoards(benchmark::State& state) {
    constexpr int kBatch = 1000;
    const int clients = static_cast<int>(state.range(0));
    ClientProcesses processes(clients, SharedHost().Device(), kBatch);
    for (auto _ : state) {
        if (!processes.RunBatch()) return state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations() * clients * kBatch);
}
BENCHMARK(BM_ClientsOnTheirOwnBoards)->Arg(1)->Arg(4)->ArgName("clients")->UseRealTime()->Unit(benchmark::kMillisecond);

// The port trace: a stuck A/D conversion (the full 2000 status polls, each one a
// trace line) on board 0, and a normal conversion on board 1, alone or while
// another client keeps board 0's converter stuck. Tracing should cost each board
// its own accesses only: board 1's figure should depend little on what board 0 does.
std::string StuckConverterMachine() {
    return R"({"slots": [{"bus": 0, "slot": 4, "io_bases": ["0xD000", "0xD100"], "board": {"ad_polls": [null, null]}},)"
           R"( {"bus": 0, "slot": 5, "io_bases": ["0xD200", "0xD300"]}]})";
}

Host& StuckConverterHost(bool traced) {
    static Host plain(StuckConverterMachine(), false);
    static Host withTrace(StuckConverterMachine(), true);
    return traced ? withTrace : plain;
}

constexpr uint16_t kConvertWord = cmd::MakeCommandWord(cmd::kAdConvert, 0);

void BM_StuckConversion(benchmark::State& state) {
    CommandClient client(StuckConverterHost(state.range(0) != 0).Device(), 0, kConvertWord);
    if (!client.Ready()) return state.SkipWithError("no host");
    for (auto _ : state) {
        if (!client.Answered()) return state.SkipWithError("no reply");
    }
}
BENCHMARK(BM_StuckConversion)->Arg(0)->Arg(1)->ArgName("traced")->Unit(benchmark::kMicrosecond);

// A client process that converts on board 0's stuck unit until it is killed.
class StuckNeighbour {
public:
    explicit StuckNeighbour(const std::string& device) {
        pid_ = fork();
        if (pid_ == 0) {
            CommandClient client(device, 0, kConvertWord);
            while (client.Ready() && client.Answered()) {
            }
            _exit(0);
        }
    }
    ~StuckNeighbour() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

void BM_ConversionBesideStuckBoard(benchmark::State& state) {
    const Host& host = StuckConverterHost(state.range(0) != 0);
    CommandClient client(host.Device(), 1, kConvertWord);
    if (!client.Ready()) return state.SkipWithError("no host");
    std::unique_ptr<StuckNeighbour> neighbour;
    if (state.range(1) != 0) neighbour = std::make_unique<StuckNeighbour>(host.Device());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto _ : state) {
        if (!client.RoundTrip()) return state.SkipWithError("request failed");
    }
}
BENCHMARK(BM_ConversionBesideStuckBoard)
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"traced", "stuck_neighbour"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

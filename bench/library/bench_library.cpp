// The library's command path: SendCmdEx + ReadDataEx through libKtMoxPci.so to a
// running ktmoxpcid, next to a bare SOCK_SEQPACKET ping-pong with the device's
// message sizes. Their ratio is what the library and the host add to the bare
// socket round trip; the aim is at most 1.2.
//
// The library opens the device when it is loaded, so it is loaded with dlopen once
// the host serves and KTMOXPCI_DEVICE names its socket.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "CommandCodes.h"
#include "SeqpacketPingPong.h"

namespace {

using SendCmdExFn = int (*)(int, int, int);
using ReadDataExFn = int (*)(int, uint16_t*, int);
using GetVxdHandleFn = int (*)();

// A ktmoxpcid --simulate in a temporary directory and the library loaded against it.
class LibraryOnHost {
public:
    LibraryOnHost() {
        char name[] = "/tmp/ktmox-bench-lib-XXXXXX";
        if (mkdtemp(name) == nullptr) return;
        dir_ = name;
        const std::string device = dir_ + "/KTMOXPCI";
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            execl(KTMOXPCID_PATH, "ktmoxpcid", "--simulate", "--device", device.c_str(), static_cast<char*>(nullptr));
            _exit(126);
        }
        struct stat st {};
        for (int i = 0; i < 2000 && stat(device.c_str(), &st) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        setenv("KTMOXPCI_DEVICE", device.c_str(), 1);
        lib_ = dlopen(KTMOXPCI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (lib_ == nullptr) return;
        sendCmdEx = reinterpret_cast<SendCmdExFn>(dlsym(lib_, "SendCmdEx"));
        readDataEx = reinterpret_cast<ReadDataExFn>(dlsym(lib_, "ReadDataEx"));
        const auto handle = reinterpret_cast<GetVxdHandleFn>(dlsym(lib_, "GetVxdHandle"));
        ready_ = sendCmdEx != nullptr && readDataEx != nullptr && handle != nullptr && handle() != -1;
    }
    ~LibraryOnHost() {
        if (lib_ != nullptr) dlclose(lib_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    bool Ready() const { return ready_; }

    // The board revision command reaches the driver's interpreter but no port, so
    // the figure is the library's and the host's own cost.
    bool RoundTrip() {
        uint16_t word = 0;
        return sendCmdEx(0, 0, ktmox::cmd::kBoardRevision) == 1 && readDataEx(0, &word, 1) == 1;
    }

    SendCmdExFn sendCmdEx = nullptr;
    ReadDataExFn readDataEx = nullptr;

private:
    std::string dir_;
    pid_t pid_ = -1;
    void* lib_ = nullptr;
    bool ready_ = false;
};

LibraryOnHost& Shared() {
    static LibraryOnHost library;
    return library;
}

void BM_LibrarySendCmdExReadDataEx(benchmark::State& state) {
    LibraryOnHost& library = Shared();
    if (!library.Ready()) return state.SkipWithError("no host or library");
    for (auto _ : state) {
        if (!library.RoundTrip()) return state.SkipWithError("command failed");
    }
}
BENCHMARK(BM_LibrarySendCmdExReadDataEx);

void BM_BareSeqpacketPingPong(benchmark::State& state) {
    ktmox::bench::SeqpacketPingPong pingPong;
    if (!pingPong.Ready()) return state.SkipWithError("no peer");
    for (auto _ : state) {
        if (!pingPong.RoundTrip()) return state.SkipWithError("peer gone");
    }
}
BENCHMARK(BM_BareSeqpacketPingPong);

// Both in alternating batches, so drift of the machine hits both alike; the
// counter library_to_bare is their time ratio.
void BM_LibraryToBareRatio(benchmark::State& state) {
    constexpr int kBatch = 2000;
    LibraryOnHost& library = Shared();
    ktmox::bench::SeqpacketPingPong pingPong;
    if (!library.Ready() || !pingPong.Ready()) return state.SkipWithError("no host, library or peer");
    using Clock = std::chrono::steady_clock;
    Clock::duration viaLibrary{}, bare{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) library.RoundTrip();
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) pingPong.RoundTrip();
        const auto t2 = Clock::now();
        viaLibrary += t1 - t0;
        bare += t2 - t1;
    }
    const double perRound = static_cast<double>(state.iterations()) * kBatch;
    state.counters["library_to_bare"] =
        bare.count() > 0 ? static_cast<double>(viaLibrary.count()) / static_cast<double>(bare.count()) : 0;
    state.counters["library_us"] = std::chrono::duration<double, std::micro>(viaLibrary).count() / perRound;
    state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bare).count() / perRound;
}
BENCHMARK(BM_LibraryToBareRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

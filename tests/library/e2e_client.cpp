// A program linked to libKtMoxPci.so, started in its own process under
// ktmoxpcid --simulate (or a fake host). The library opens the device when the
// program loads.
//   library_e2e_client smoke             one check per function family
//   library_e2e_client absent            the answers with no host
//   library_e2e_client hammer CH N       N rounds of D/A write + A/D read on channel CH
//   library_e2e_client fork N            a thread and a child forked under it, N rounds each
//   library_e2e_client fork-child idle|busy   a child that makes no request / one command, then exits
//   library_e2e_client stalled           the host answered the open and then stopped answering
//   library_e2e_client restart           prints "ready ...", waits for a line (the host is
//                                        restarted meanwhile), prints "recovered ..."
//   library_e2e_client outage            prints "ready", waits for a line (the host is
//                                        stopped meanwhile), calls for a second, prints "outage ..."
// Exit status 0 when every check held; each failed check is printed.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "KtMoxPci.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, long got) {
    if (!ok) {
        std::fprintf(stderr, "library_e2e_client: FAILED %s (got %ld)\n", what, got);
        ++g_failures;
    }
}
#define CHECK_EQ(call, expected)                             \
    do {                                                     \
        const long got_ = static_cast<long>(call);           \
        Check(got_ == static_cast<long>(expected), #call, got_); \
    } while (0)

void Smoke() {
    // Connection and board table.
    CHECK_EQ(GetVxdHandle() != -1, true);
    uint32_t version = 0;
    CHECK_EQ(GetVxdVersion(&version), 0);
    CHECK_EQ(version, 0x00010000);
    CHECK_EQ(GetMoxIDEx(0) > 0, true);
    CHECK_EQ(GetMoxNoEx(GetMoxIDEx(0)), 0);
    CHECK_EQ(GetMoxIDEx(1), -1);
    CHECK_EQ(GetPciBaseAdr(0) > 0, true);
    CHECK_EQ(GetRegAdr(), GetPciBaseAdr(0));
    uint8_t list[16] = {};
    CHECK_EQ(GetMoxGeneralInfo(list, sizeof(list)), 1);
    CHECK_EQ(list[4], 1);
    uint8_t info[16] = {};
    CHECK_EQ(GetMoxInfoEx(0, info), 1);
    CHECK_EQ(info[6] | (info[7] << 8), GetMoxIDEx(0));
    CHECK_EQ(FreeIrqHandle(0), 1);  // the driver does not serve the release request

    // Command channel.
    CHECK_EQ(MpuReset(), 1);
    uint32_t word = 1;
    CHECK_EQ(ReadDWDataEx(0, &word), 1);
    CHECK_EQ(word, 0);
    CHECK_EQ(SendCmdEx(1, 0, 0x40), 0);  // no board 1
    CHECK_EQ(MpuTest(), GetPciBaseAdr(0));

    // A/D and D/A through the board's loopback.
    CHECK_EQ(DaWriteData(5, 1000), 1);
    int32_t ad = 0;
    CHECK_EQ(AdReadData(5, &ad), 1);
    CHECK_EQ(ad, 1000);

    // PIO: the inputs read the outputs.
    CHECK_EQ(PioWrite(0, 0x5AA5), 1);
    uint16_t pio = 0;
    CHECK_EQ(PioRead(0, &pio), 1);
    CHECK_EQ(pio, 0x5AA5);
    CHECK_EQ(PioSet(0, 0), 1);

    // Encoders and PWM.
    CHECK_EQ(EncSetMode(2, 1), 1);
    CHECK_EQ(EncWrite(2, 0x123456), 1);
    uint32_t enc = 0;
    CHECK_EQ(EncRead(2, &enc), 1);
    CHECK_EQ(enc, 0x123456);
    CHECK_EQ(EncClear(2), 1);
    CHECK_EQ(PwmSetClock(2, 4), 1);
    CHECK_EQ(PwmStart(2, 0x80), 1);
    CHECK_EQ(PwmStop(2), 1);

    // Interrupt inputs, notification and diagnostics.
    CHECK_EQ(IntMode(1, 1), 1);
    CHECK_EQ(IntEnable(1), 1);
    CHECK_EQ(IntDisable(1), 1);
    CHECK_EQ(SetWndMsg(0x1234, 0xC000), 1);  // not served: invalid function
    CHECK_EQ(EnableIntMsg(1), 1);
    uint32_t irq = 0;
    CHECK_EQ(GetVxdExtraInfo(&irq, nullptr, nullptr, nullptr, nullptr, nullptr), 24);
    CHECK_EQ(SetIrqNoEx(0, 5), 0);

    // Calibration.
    CHECK_EQ(GetWait1msLoops(0, 0) > 0, true);
    CHECK_EQ(GetWait1msLoops(1, 0), 0);
}

// No host behind the device path: the library loads and answers as for a missing device.
void Absent() {
    CHECK_EQ(GetVxdHandle(), -1);
    CHECK_EQ(GetRegAdr(), 0);
    CHECK_EQ(GetPciBaseAdr(0), -1);
    CHECK_EQ(SendCmd(0, 0x40), -1);
    int32_t ad = 5;
    CHECK_EQ(AdReadData(0, &ad), 0);
    CHECK_EQ(ad, 5);
    CHECK_EQ(GetVxdVersion(nullptr), -1);
}

void Hammer(int channel, int rounds) {
    for (int i = 0; i < rounds && g_failures < 5; ++i) {
        const int value = (channel * 397 + i * 13) % 4096 - 2048;
        CHECK_EQ(DaWriteData(channel, value), 1);
        int32_t ad = 0;
        CHECK_EQ(AdReadData(channel, &ad), 1);
        CHECK_EQ(ad, value);
    }
}

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits for a child, killing it after the limit: a child that hangs is a failure,
// not a hung test.
int WaitChild(pid_t pid, int limitMs) {
    const auto start = Clock::now();
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (MsSince(start) > limitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::fprintf(stderr, "library_e2e_client: child %d hung\n", pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Rounds of D/A write + A/D read, each value its own: a reply that went to the
// other process shows as a wrong reading. Answers the number of wrong rounds.
// Threads of one process share board 0's result slot between a command and the
// read of its result, so they serialise each round through `serial` as the
// library's callers must; a forked child passes none (a parent thread may have
// held it at the fork).
int Rounds(int channel, int rounds, int salt, std::mutex* serial) {
    int wrong = 0;
    for (int i = 0; i < rounds; ++i) {
        const int value = (salt + i * 13) % 4096 - 2048;
        int32_t ad = 0;
        std::unique_lock<std::mutex> round;
        if (serial != nullptr) round = std::unique_lock<std::mutex>(*serial);
        if (DaWriteData(channel, value) != 1 || AdReadData(channel, &ad) != 1 || ad != value) {
            ++wrong;
        }
    }
    return wrong;
}

// A child forked while a thread of the parent is in the middle of its requests.
void Fork(int rounds) {
    std::mutex serial;
    int threadWrong = 0;
    std::thread worker([&] { threadWrong = Rounds(1, rounds, 100, &serial); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t child = fork();
    if (child == 0) {
        const int wrong = Rounds(2, rounds, 2000, nullptr);
        if (wrong != 0) {
            std::fprintf(stderr, "library_e2e_client: child: %d of %d readings not its own\n", wrong, rounds);
        }
        std::exit(wrong == 0 ? 0 : 1);
    }
    const int mainWrong = Rounds(3, rounds, 3000, &serial);
    worker.join();
    Check(threadWrong == 0, "parent thread's readings are its own", threadWrong);
    Check(mainWrong == 0, "parent's readings while the child runs are its own", mainWrong);
    CHECK_EQ(WaitChild(child, 30000), 0);
}

// A child that makes no request, or one command, and then exits the normal way
// (the library's unload runs in it).
void ForkChild(bool busy) {
    const pid_t child = fork();
    if (child == 0) {
        const int sent = busy ? SendCmdDWDataEx(0, 0, 0x40, 0xC0DE) : 1;
        std::exit(sent == 1 ? 0 : 1);
    }
    CHECK_EQ(WaitChild(child, 30000), 0);
    CHECK_EQ(SendCmdDWDataEx(0, 0, 0x40, 0xBEEF), 1);
    uint32_t word = 0;
    CHECK_EQ(ReadDWDataEx(0, &word), 1);
    CHECK_EQ(word, 0xBEEF);
}

// The host answered the open and then stopped answering.
void Stalled() {
    CHECK_EQ(GetVxdHandle() != -1, true);
    const auto start = Clock::now();
    CHECK_EQ(GetVxdVersion(nullptr), 1460);
    CHECK_EQ(GetVxdVersion(nullptr), 1460);  // dropped; the new connection at once is not answered either
    CHECK_EQ(SendCmd(0, 0x40), 0);
    std::printf("stalled %ld ms\n", MsSince(start));
}

bool WaitForLine() {
    char line[64];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

void Restart() {
    const int handle = GetVxdHandle();
    CHECK_EQ(handle != -1, true);
    std::printf("ready %d %d\n", GetMoxIDEx(0), GetMoxIDEx(1));
    std::fflush(stdout);
    if (!WaitForLine()) {
        Check(false, "a line on stdin", 0);
        return;
    }
    const auto start = Clock::now();
    const int first = GetVxdVersion(nullptr);
    int status = first;
    while (status != 0 && MsSince(start) < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = GetVxdVersion(nullptr);
    }
    CHECK_EQ(status, 0);
    CHECK_EQ(GetVxdHandle(), handle);
    CHECK_EQ(MpuReset(), 1);
    std::printf("recovered %ld ms first %d ids %d %d\n", MsSince(start), first, GetMoxIDEx(0), GetMoxIDEx(1));
}

long CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// The host is gone: each call fails at once, and waiting costs no CPU.
void Outage() {
    CHECK_EQ(GetVxdHandle() != -1, true);
    std::printf("ready\n");
    std::fflush(stdout);
    if (!WaitForLine()) {
        Check(false, "a line on stdin", 0);
        return;
    }
    const long cpuBefore = CpuMs();
    const auto start = Clock::now();
    long calls = 0, longestMs = 0;
    while (MsSince(start) < 1000) {
        const auto before = Clock::now();
        const int status = GetVxdVersion(nullptr);
        longestMs = std::max(longestMs, MsSince(before));
        CHECK_EQ(status, 109);
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("outage %ld calls longest %ld ms cpu %ld ms\n", calls, longestMs, CpuMs() - cpuBefore);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "smoke") == 0) {
        Smoke();
    } else if (argc >= 2 && std::strcmp(argv[1], "absent") == 0) {
        Absent();
    } else if (argc >= 4 && std::strcmp(argv[1], "hammer") == 0) {
        Hammer(std::atoi(argv[2]), std::atoi(argv[3]));
    } else if (argc >= 3 && std::strcmp(argv[1], "fork") == 0) {
        Fork(std::atoi(argv[2]));
    } else if (argc >= 3 && std::strcmp(argv[1], "fork-child") == 0) {
        ForkChild(std::strcmp(argv[2], "busy") == 0);
    } else if (argc >= 2 && std::strcmp(argv[1], "stalled") == 0) {
        Stalled();
    } else if (argc >= 2 && std::strcmp(argv[1], "restart") == 0) {
        Restart();
    } else if (argc >= 2 && std::strcmp(argv[1], "outage") == 0) {
        Outage();
    } else {
        std::fprintf(stderr,
                     "usage: library_e2e_client smoke | absent | hammer CHANNEL ROUNDS | fork ROUNDS |\n"
                     "       fork-child idle|busy | stalled | restart | outage\n");
        return 2;
    }
    std::fflush(stdout);
    return g_failures == 0 ? 0 : 1;
}

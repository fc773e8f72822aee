// Watchdog tests against a ktmoxpcid on a private socket: the host started with a
// port trace, the trace read back as accesses, and the client program that arms a
// board and is then killed or stopped.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NativeHost.h"
#include "WatchdogPattern.h"

namespace ktmox::native::test {

// The sanitizers slow every request several times over.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// One line of the trace file, decoded.
struct TracedAccess {
    bool write = false;
    unsigned width = 0;
    unsigned port = 0;
    unsigned value = 0;
};

inline std::vector<TracedAccess> ReadTrace(const std::string& path, size_t from = 0) {
    std::istringstream in(ktmox::test::ReadText(path));
    std::vector<TracedAccess> accesses;
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        if (n < from) continue;
        TracedAccess a;
        char op = 0;
        if (std::sscanf(line.c_str(), "%c%u %x %x", &op, &a.width, &a.port, &a.value) != 4) continue;
        a.write = op == 'W';
        accesses.push_back(a);
    }
    return accesses;
}

// Register offsets that hold an output: D/A channels and update, PWM words and enable, PIO outputs.
inline bool IsOutputRegister(unsigned offset) {
    static const unsigned kPioOutputs[] = {0x6A, 0x6C, 0x6E, 0x70, 0xCA, 0xCC, 0xCE, 0xD0};
    if ((offset >= 0x20 && offset < 0x40) || offset == 0xAA) return true;
    if ((offset >= 0x80 && offset < 0xA0) || offset == 0xA0) return true;
    for (unsigned pio : kPioOutputs) {
        if (offset == pio) return true;
    }
    return false;
}

// Where the bite's writes end in accesses (one past its last PIO write), after
// checking that its 49 writes stand together with nothing between them: 16 D/A
// channels at mid-scale each with its update, the PWM enable register 0, the
// eight PIO output bytes of the safe pattern. 0 when there is no such bite.
inline size_t EndOfLastBite(const std::vector<TracedAccess>& accesses, unsigned base, const uint16_t (&safe)[4],
                            std::string& why) {
    constexpr size_t kBiteWrites = 16 * 2 + 1 + 8;
    for (size_t end = accesses.size(); end >= kBiteWrites; --end) {
        const size_t first = end - kBiteWrites;
        const TracedAccess& enable = accesses[first + 32];
        if (!(enable.write && enable.port == base + 0xA0 && enable.value == 0)) continue;
        for (unsigned ch = 0; ch < 16; ++ch) {
            const TracedAccess& da = accesses[first + 2 * ch];
            const TracedAccess& update = accesses[first + 2 * ch + 1];
            if (!da.write || da.port != base + 0x20 + 2 * ch || da.value != 0x1000 || !update.write ||
                update.port != base + 0xAA) {
                why = "D/A writes of the bite broken at channel " + std::to_string(ch);
                return 0;
            }
        }
        static const unsigned kPioOutputs[] = {0x6A, 0x6C, 0x6E, 0x70, 0xCA, 0xCC, 0xCE, 0xD0};
        for (unsigned i = 0; i < 8; ++i) {
            const TracedAccess& pio = accesses[first + 33 + i];
            const unsigned byte = (i % 2 == 0) ? (safe[i / 2] & 0xFF) : (safe[i / 2] >> 8);
            if (!pio.write || pio.port != base + kPioOutputs[i] || pio.value != byte) {
                why = "PIO writes of the bite broken at byte " + std::to_string(i);
                return 0;
            }
        }
        return end;
    }
    why = "no bite in the trace";
    return 0;
}

class WatchdogHostTest : public NativeHostTest {
protected:
    void StartTracedHost() {
        trace = dir / "trace";
        ASSERT_TRUE(host.StartServing({"--simulate", "--device", device, "--trace", trace}, device, dir / "host.log"))
            << host.Stderr();
        OpenDevice();
        ktmox_board info{};
        ASSERT_EQ(ktmox_board_info(dev, 0, &info), KTMOX_SUCCESS);
        base = info.base_adr;
    }

    ktmox_dev* OpenAnother() {
        ktmox_dev* other = nullptr;
        EXPECT_EQ(ktmox_open(device.c_str(), 10000, &other), KTMOX_SUCCESS);
        return other;
    }

    // Polls the board's watchdog on dev until it has bitten; the time it was seen, or -1.
    int64_t WaitBitten(int timeoutMs = 10000) {
        const int64_t end = MonotonicNs() + int64_t{timeoutMs} * 1'000'000;
        ktmox_watchdog_state state{};
        while (MonotonicNs() < end) {
            if (ktmox_watchdog_status(dev, 0, &state) != KTMOX_SUCCESS) return -1;
            if (state.bitten != 0) return MonotonicNs();
        }
        return -1;
    }

    size_t LoggedBites() const {
        const std::string log = host.Stderr();
        size_t n = 0;
        for (size_t at = log.find("Watchdog of board 0 bit"); at != std::string::npos;
             at = log.find("Watchdog of board 0 bit", at + 1)) {
            ++n;
        }
        return n;
    }

    // Starts the client program, which drives outputs, arms board 0 and feeds it;
    // answers once it reports that it has armed.
    pid_t StartArmedClient(uint32_t timeoutUs) {
        int out[2];
        if (pipe(out) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string args[] = {KTMOX_NATIVE_WATCHDOG_CLIENT, device, std::to_string(timeoutUs)};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char ready = 0;
        pollfd p{out[0], POLLIN, 0};
        const bool armed = failed == 0 && poll(&p, 1, 20000) == 1 && read(out[0], &ready, 1) == 1 && ready == 'A';
        close(out[0]);
        if (!armed && pid > 0) {
            kill(pid, SIGKILL);
            ktmox::test::WaitChild(pid, 10000);
            return -1;
        }
        return pid;
    }

    // After a bite: the D/A outputs read 0 V on the A/D loopback, the PIO outputs the
    // safe pattern on the PIO loopback, encoder 3 kept its count and no longer counts
    // (its PWM channel stopped), and the trace shows the bite whole with no output
    // write after it.
    void ExpectSafeState() {
        for (int32_t ch = 0; ch < KTMOX_CHANNELS; ++ch) {
            int32_t value = -1;
            ASSERT_EQ(ktmox_ad_read(dev, 0, ch, &value), KTMOX_SUCCESS);
            EXPECT_EQ(value, 0) << "A/D " << ch << " reads D/A " << ch;
        }
        for (int32_t port = 0; port < KTMOX_PIO_PORTS; ++port) {
            uint32_t word = 0;
            ASSERT_EQ(ktmox_pio_read(dev, 0, port, &word), KTMOX_SUCCESS);
            EXPECT_EQ(word, kSafePattern[port]) << "PIO port " << port;
        }
        uint32_t first = 0;
        uint32_t later = 0;
        ASSERT_EQ(ktmox_enc_read(dev, 0, kDrivenPwm, &first), KTMOX_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(ktmox_enc_read(dev, 0, kDrivenPwm, &later), KTMOX_SUCCESS);
        EXPECT_GT(first, 0u) << "the count before the bite is kept";
        EXPECT_EQ(later, first) << "the PWM channel that drove the encoder is stopped";

        const std::vector<TracedAccess> accesses = ReadTrace(trace);
        std::string why;
        const size_t end = EndOfLastBite(accesses, base, kSafePattern, why);
        ASSERT_NE(end, 0u) << why;
        for (size_t i = end; i < accesses.size(); ++i) {
            EXPECT_FALSE(accesses[i].write && IsOutputRegister(accesses[i].port - base))
                << "output written after the bite: " << std::hex << accesses[i].port;
        }
    }

    std::string trace;
    unsigned base = 0;
};

}  // namespace ktmox::native::test

// The watchdog in the driver core under threads, as the host runs it: the owner's
// output commands (each feeding it), another connection's reads and clears, and a
// timer that expires deadlines, all at once on a real clock. Whatever the
// interleaving, a bite ends with the safe state on the board, and no output command
// runs while the latch is set. Run under TSan as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CommandCodes.h"
#include "DriverFixture.h"
#include "Watchdog.h"
#include "WatchdogSupport.h"

namespace ktmox::test {
namespace {

class ClockServices : public FakeWatchdogServices {
public:
    int64_t NowNs() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

constexpr uint64_t kOwner = 1;
constexpr uint64_t kOther = 2;

TEST(WatchdogConcurrency, BitesRacingTheOwnersCommandsLeaveTheSafeState) {
    PlacedBoards placed;
    placed.SetUpBoards(1);
    ClockServices services;
    DriverContext& dev = placed.dev;
    dev.watchdogServices = &services;
    const uint16_t safe[4] = {0x0101, 0x0202, 0x0303, 0x0404};

    std::atomic<bool> done{false};
    std::thread timer([&] {
        while (!done.load()) WatchdogExpire(dev, services.NowNs());
    });
    std::thread reader([&] {
        while (!done.load()) {
            SendCommand(dev, kOther, 0, cmd::MakeCommandWord(cmd::kDaReadBack, 3));
            SendWatchdog(dev, kOther, 0, kWatchdogQuery);
        }
    });
    const int rounds = 300;
    int bites = 0;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_EQ(SendWatchdog(dev, kOther, 0, kWatchdogClear).status, STATUS_SUCCESS);
        ASSERT_EQ(SendWatchdog(dev, kOwner, 0, kWatchdogArm, 100, safe).status, STATUS_SUCCESS);
        for (int step = 0;; ++step) {
            const uint8_t codes[] = {cmd::kDaWrite, cmd::kPioWrite, cmd::kPwmStart};
            const Reply r =
                SendCommand(dev, kOwner, 0, cmd::MakeCommandWord(codes[step % 3], cmd::kAllChannelsByte), 0xFFFF);
            if (r.status == STATUS_WATCHDOG_BITTEN) break;
            ASSERT_EQ(r.status, STATUS_SUCCESS);
            if (step % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(150));
        }
        ++bites;
        // The latch is set: the board shows the safe state, whatever ran before.
        for (unsigned ch = 0; ch < 16; ++ch) EXPECT_EQ(placed.board().DaRegister(ch), 0x1000) << "D/A " << ch;
        for (uint16_t port = 0; port < 4; ++port) {
            const Reply r = SendCommand(dev, kOther, 0, cmd::MakeCommandWord(cmd::kPioRead, static_cast<uint8_t>(port)));
            EXPECT_EQ(r.U32(0), safe[port]) << "PIO port " << port;
        }
    }
    done.store(true);
    timer.join();
    reader.join();
    EXPECT_EQ(SendWatchdog(dev, kOther, 0, kWatchdogQuery).U32(layout::kWatchdogBites), static_cast<uint32_t>(bites));
    EXPECT_EQ(placed.ports.OutsideCount(), 0u);
}

}  // namespace
}  // namespace ktmox::test

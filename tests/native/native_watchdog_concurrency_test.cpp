// A bite that races the owner's own output commands: the owner drives every output
// with gaps around its time-out, so the host's timer bites between, during and
// after its requests. Each round the port trace must show the bite whole (nothing
// of the owner between its writes) and no output written after it, and the
// loopbacks must read the safe state. Also run under TSan (host and client).
#include <random>

#include "WatchdogHost.h"

namespace ktmox::native::test {
namespace {

constexpr uint32_t kTimeoutUs = 200;

TEST_F(WatchdogHostTest, BiteRacingTheOwnersCommandsLeavesNoOutputDriven) {
    StartTracedHost();
    ktmox_dev* owner = OpenAnother();
    ASSERT_NE(owner, nullptr);
    const int rounds = kSanitized ? 15 : 60;
    std::mt19937 random(19);
    std::uniform_int_distribution<int> gapUs(0, 2 * kTimeoutUs);
    size_t traced = ReadTrace(trace).size();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(ktmox_watchdog_clear(dev, 0), KTMOX_SUCCESS);
        ASSERT_EQ(ktmox_watchdog_arm(owner, 0, kTimeoutUs, kSafePattern), KTMOX_SUCCESS);
        int refused = 0;
        for (int step = 0; refused == 0 && step < 100000; ++step) {
            int error = KTMOX_SUCCESS;
            switch (step % 4) {
                case 0: error = ktmox_da_write(owner, 0, KTMOX_ALL, KTMOX_AD_MAX); break;
                case 1: error = ktmox_pio_write(owner, 0, KTMOX_ALL, 0xFFFF); break;
                case 2: error = ktmox_pwm_start(owner, 0, KTMOX_ALL); break;
                default: error = ktmox_pio_set(owner, 0, 63); break;
            }
            if (error == KTMOX_E_BITTEN) ++refused;
            else ASSERT_EQ(error, KTMOX_SUCCESS);
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
        }
        ASSERT_EQ(refused, 1) << "the owner never met the bite";

        // The owner goes on after the bite: every output command is refused.
        EXPECT_EQ(ktmox_da_write(owner, 0, 0, KTMOX_AD_MAX), KTMOX_E_BITTEN);
        EXPECT_EQ(ktmox_pio_write(owner, 0, KTMOX_ALL, 0xFFFF), KTMOX_E_BITTEN);
        for (int32_t ch = 0; ch < KTMOX_CHANNELS; ++ch) {
            int32_t value = -1;
            ASSERT_EQ(ktmox_da_read_back(dev, 0, ch, &value), KTMOX_SUCCESS);
            EXPECT_EQ(value, 0) << "D/A " << ch;
        }
        for (int32_t port = 0; port < KTMOX_PIO_PORTS; ++port) {
            uint32_t word = 0;
            ASSERT_EQ(ktmox_pio_read(dev, 0, port, &word), KTMOX_SUCCESS);
            EXPECT_EQ(word, kSafePattern[port]) << "PIO port " << port;
        }
        const std::vector<TracedAccess> all = ReadTrace(trace);
        const std::vector<TracedAccess> accesses(all.begin() + static_cast<std::ptrdiff_t>(traced), all.end());
        traced = all.size();
        std::string why;
        const size_t end = EndOfLastBite(accesses, base, kSafePattern, why);
        ASSERT_NE(end, 0u) << why;
        for (size_t i = end; i < accesses.size(); ++i) {
            ASSERT_FALSE(accesses[i].write && IsOutputRegister(accesses[i].port - base))
                << "output written after the bite: " << std::hex << accesses[i].port;
        }
    }
    ktmox_watchdog_state state{};
    ASSERT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
    EXPECT_EQ(state.bites, static_cast<uint32_t>(rounds));
    ktmox_close(owner);
    EXPECT_EQ(host.Stderr().find("ThreadSanitizer"), std::string::npos) << host.Stderr();
}

}  // namespace
}  // namespace ktmox::native::test

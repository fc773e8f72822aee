// Watchdog services for driver tests: a clock the test sets, and a record of what
// the driver asked of the platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ControlCodes.h"
#include "DeviceRequestSupport.h"
#include "WatchdogState.h"

namespace ktmox::test {

// Lets a test play the platform under the driver's watchdog: it sets the clock, sends requests
// with the helpers below, then looks at the deadline changes and bites recorded. Time moves only
// when the test stores to the clock. The clock and counter are atomic and the bite list is guarded
// by a mutex, so calls may come from another thread.
class FakeWatchdogServices : public WatchdogServices {
public:
    int64_t NowNs() override { return now.load(); }
    void DeadlinesChanged() override { ++changes; }
    void ReportBite(const std::string& objectName, uint32_t messageId) override {
        std::lock_guard<std::mutex> lock(mutex);
        bites.push_back(objectName + " " + std::to_string(messageId));
    }
    // Returns a copy made under the lock, so the caller can inspect it while more bites are added.
    std::vector<std::string> Bites() {
        std::lock_guard<std::mutex> lock(mutex);
        return bites;
    }

    std::atomic<int64_t> now{1'000'000'000};
    std::atomic<int> changes{0};
    std::mutex mutex;
    std::vector<std::string> bites;
};

// A CTL_WATCHDOG input: board, operation, time-out, four safe words.
inline std::vector<uint8_t> WatchdogInput(uint32_t board, uint32_t operation, uint32_t timeoutUs = 0,
                                          const uint16_t (&safe)[4] = {0, 0, 0, 0}) {
    std::vector<uint8_t> in = Words({board, operation, timeoutUs});
    // Safe words go low byte first after three 32-bit words: 12 + 8 = 20 bytes.
    for (uint16_t word : safe) {
        in.push_back(static_cast<uint8_t>(word));
        in.push_back(static_cast<uint8_t>(word >> 8));
    }
    return in;
}

inline Reply SendWatchdog(DriverContext& dev, uint64_t connection, uint32_t board, uint32_t operation,
                          uint32_t timeoutUs = 0, const uint16_t (&safe)[4] = {0, 0, 0, 0}) {
    return SendRequest(dev, CTL_WATCHDOG, WatchdogInput(board, operation, timeoutUs, safe), kWatchdogInputSize,
                       kWatchdogReplySize, connection);
}

inline Reply SendCommand(DriverContext& dev, uint64_t connection, uint32_t board, uint16_t commandWord,
                         uint32_t data = 0) {
    // The command word is widened to 32 bits, so the input is three words, 12 bytes.
    return SendRequest(dev, CTL_COMMAND, Words({board, commandWord, data}), 12, 8, connection);
}

}  // namespace ktmox::test

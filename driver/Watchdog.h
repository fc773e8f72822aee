// A board's watchdog: armed by one connection, fed by that connection's requests on
// the board, and bitten when it is not fed in time or its owner's connection
// closes. A bite puts the board's outputs in the safe state and latches `bitten`,
// which refuses output commands until a client clears it.
#pragma once

#include <cstdint>
#include <limits>

#include "BoardTable.h"
#include "CommandCodes.h"

namespace ktmox {

constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

// What one CTL_WATCHDOG operation asks, after the handler's checks of the buffers
// and the board.
struct WatchdogOrder {
    uint32_t operation = 0;  // WatchdogOperation
    uint32_t timeoutUs = 0;
    uint16_t pioSafe[kPioSafeWords] = {};
};

// The state a CTL_WATCHDOG reply carries.
struct WatchdogReport {
    uint32_t flags = 0;
    uint32_t timeoutUs = 0;
    uint32_t timeLeftUs = 0;
    uint32_t bites = 0;
    uint32_t lastCause = 0;
    uint16_t pioSafe[kPioSafeWords] = {};
};

// Feeds the board's watchdog when connection owns it: one comparison when it does
// not, a clock read and a store when it does. Any thread, no lock.
inline void WatchdogFeed(DriverContext& dev, uint16_t board, uint64_t connection) {
    BoardWatchdog& watchdog = dev.watchdog[board];
    if (connection == kNoConnection || watchdog.owner.load(std::memory_order_acquire) != connection) return;
    const int64_t now = dev.watchdogServices->NowNs();
    watchdog.deadlineNs.store(now + watchdog.timeoutNs.load(std::memory_order_relaxed), std::memory_order_release);
}

// With the board lock held: whether the command must be refused because the
// board's watchdog bit.
inline bool WatchdogRefuses(const DriverContext& dev, uint16_t board, uint16_t commandWord) {
    return dev.watchdog[board].bitten.load(std::memory_order_acquire) &&
           cmd::DrivesOutputs(static_cast<uint8_t>(commandWord >> 8));
}

// Runs one checked operation for connection on a present board and fills report;
// answers the request's status. Takes the board lock.
uint32_t WatchdogOperate(DriverContext& dev, uint16_t board, uint64_t connection, const WatchdogOrder& order,
                         WatchdogReport& report);

// Bites every armed board whose deadline is not after now; answers the earliest
// deadline still armed, or kNoDeadline. The platform's timer calls it.
int64_t WatchdogExpire(DriverContext& dev, int64_t now);

// Bites every board the closing connection owns.
void WatchdogConnectionClosed(DriverContext& dev, uint64_t connection);

}  // namespace ktmox

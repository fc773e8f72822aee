/*
 * Reads and clears one board's watchdog through the ktmox C library. Each request first goes
 * through Opened, so the handle is opened on demand and then kept until destruction. A failed open
 * or library call comes back as false.
 */
#include "KtMoxWatchdogAccess.h"

#include "ktmox.h"

namespace ktmox::center {

namespace {

constexpr int32_t kTimeoutMs = 200;

BiteCause CauseOf(int32_t cause) {
    switch (cause) {
        case KTMOX_WATCHDOG_CAUSE_TIMEOUT: return BiteCause::Timeout;
        case KTMOX_WATCHDOG_CAUSE_DISCONNECT: return BiteCause::Disconnect;
        // Any cause number not listed above is reported as None.
        default: return BiteCause::None;
    }
}

}  // namespace

KtMoxWatchdogAccess::~KtMoxWatchdogAccess() { ktmox_close(dev_); }

bool KtMoxWatchdogAccess::Opened() {
    // The library reconnects a handle by itself; only a failed open is tried again.
    return dev_ != nullptr || ktmox_open(nullptr, kTimeoutMs, &dev_) == KTMOX_SUCCESS;
}

// On false, reading keeps the caller's values, since it is filled only after the status call
// succeeds.
bool KtMoxWatchdogAccess::Read(int32_t board, WatchdogReading& reading) {
    ktmox_watchdog_state state{};
    if (!Opened() || ktmox_watchdog_status(dev_, board, &state) != KTMOX_SUCCESS) return false;
    reading.armed = state.armed != 0;
    reading.bitten = state.bitten != 0;
    reading.timeoutUs = state.timeout_us;
    reading.bites = state.bites;
    reading.lastCause = CauseOf(state.last_cause);
    return true;
}

bool KtMoxWatchdogAccess::Clear(int32_t board) {
    return Opened() && ktmox_watchdog_clear(dev_, board) == KTMOX_SUCCESS;
}

}  // namespace ktmox::center

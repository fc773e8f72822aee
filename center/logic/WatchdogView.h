// The main dialog's line on the board's watchdog: whether it is armed or bitten,
// and a Clear that lifts the bitten latch. The watchdog is reached through the
// native library's calls, which this logic sees through WatchdogAccess only.
#pragma once

#include <cstdint>

#include "ControlSurface.h"

namespace ktmox::center {

namespace watchdog_ids {
inline constexpr int kState = 1401;  // static text
inline constexpr int kClear = 1402;  // push button
}  // namespace watchdog_ids

enum class BiteCause : uint8_t { None, Timeout, Disconnect };

struct WatchdogReading {
    bool armed = false;
    bool bitten = false;
    uint32_t timeoutUs = 0;
    uint32_t bites = 0;
    BiteCause lastCause = BiteCause::None;
};

class WatchdogAccess {
public:
    virtual ~WatchdogAccess() = default;
    // False when the board's watchdog cannot be read (no host, an older host).
    virtual bool Read(int32_t board, WatchdogReading& reading) = 0;
    virtual bool Clear(int32_t board) = 0;
};

class WatchdogView {
public:
    WatchdogView(ControlSurface& surface, WatchdogAccess& access) : surface_(surface), access_(access) {}

    // Shows board's state; Clear is enabled only while it is bitten.
    void Show(int32_t board);
    // Clears board's latch, then shows its state again.
    void ClearBitten(int32_t board);

private:
    ControlSurface& surface_;
    WatchdogAccess& access_;
};

}  // namespace ktmox::center

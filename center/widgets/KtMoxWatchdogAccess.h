// The watchdog of the main dialog's board through libktmox.so.1, on a handle of
// its own (the board library has no watchdog calls). The handle is opened on
// first use and again after a failure, with a short time-out: the dialog asks
// from its user-interface thread.
#pragma once

#include "WatchdogView.h"

struct ktmox_dev;

namespace ktmox::center {

class KtMoxWatchdogAccess : public WatchdogAccess {
public:
    KtMoxWatchdogAccess() = default;
    ~KtMoxWatchdogAccess() override;
    KtMoxWatchdogAccess(const KtMoxWatchdogAccess&) = delete;
    KtMoxWatchdogAccess& operator=(const KtMoxWatchdogAccess&) = delete;

    bool Read(int32_t board, WatchdogReading& reading) override;
    bool Clear(int32_t board) override;

private:
    bool Opened();

    ktmox_dev* dev_ = nullptr;
};

}  // namespace ktmox::center

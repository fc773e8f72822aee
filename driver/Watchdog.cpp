/*
 * Arms, feeds, disarms and clears a board's watchdog, and drives the board's outputs to the safe
 * state when a deadline passes or the owning connection closes. Client orders enter through
 * WatchdogOperate, which runs Apply and then Report under one hold of the board lock. The timer
 * and close paths first read the atomics without the lock and decide again under it before calling
 * Bite. ReportBite and DeadlinesChanged are called only once the board lock is released.
 */
#include "Watchdog.h"

#include <mutex>
#include <string>

#include "Analog.h"
#include "ControlCodes.h"
#include "EventMessages.h"
#include "Pio.h"
#include "Pwm.h"

namespace ktmox {

namespace {

constexpr int64_t kNsPerUs = 1000;

// The safe state, with the board lock held: every D/A output at 0 V (mid-scale),
// every PWM channel stopped, the PIO outputs at the safe pattern. Encoders, inputs
// and the interrupt setup are left alone. The watchdog is disarmed and latched.
void Bite(DriverContext& dev, uint16_t board, uint32_t cause) {
    BoardWatchdog& watchdog = dev.watchdog[board];
    const BoardState& state = dev.table.state[board];
    // A board whose windows the driver refused takes no command, so it drives nothing.
    if (state.BaseAdr != 0 && state.BaseLCR != 0) {
        DaWrite(dev, board, cmd::kAllChannels, kDaMidScale);
        PwmEnable(dev, board, cmd::kAllChannels, false);
        for (uint16_t port = 0; port < kPioSafeWords; ++port) PioWritePort(dev, board, port, watchdog.pioSafe[port]);
    }
    // Without an owner, WatchdogFeed's comparison fails and WatchdogExpire skips the board, so one
    // missed deadline gives one bite. The old deadline stays in place but counts for nothing until
    // the next arm replaces it.
    watchdog.owner.store(kNoConnection, std::memory_order_release);
    watchdog.bitten.store(true, std::memory_order_release);
    ++watchdog.bites;
    watchdog.lastCause = cause;
}

// Call after releasing the board lock, as ReportBite expects. Board 2 is logged under the name
// "board 2".
void LogBite(DriverContext& dev, uint16_t board, uint32_t cause) {
    dev.watchdogServices->ReportBite("board " + std::to_string(board),
                                   cause == kWatchdogCauseTimeout ? kMsgWatchdogTimeout : kMsgWatchdogDisconnect);
}

// Needs the board lock, because the timeout, the bite count, the cause and the pattern are plain
// fields. Timeout and time left stay 0 when nobody owns the watchdog.
void Report(DriverContext& dev, uint16_t board, uint64_t connection, WatchdogReport& report) {
    const BoardWatchdog& watchdog = dev.watchdog[board];
    const uint64_t owner = watchdog.owner.load(std::memory_order_acquire);
    report = WatchdogReport{};
    if (owner != kNoConnection) {
        report.flags |= kWatchdogFlagArmed;
        if (owner == connection) report.flags |= kWatchdogFlagOwner;
        report.timeoutUs = watchdog.timeoutUs;
        const int64_t left = watchdog.deadlineNs.load(std::memory_order_acquire) - dev.watchdogServices->NowNs();
        // A deadline already passed but not yet bitten reports 0 instead of wrapping in the
        // unsigned field. Fractions are dropped: 2,500,999 ns left gives 2500 us.
        report.timeLeftUs = left > 0 ? static_cast<uint32_t>(left / kNsPerUs) : 0;
    }
    if (watchdog.bitten.load(std::memory_order_acquire)) report.flags |= kWatchdogFlagBitten;
    report.bites = watchdog.bites;
    report.lastCause = watchdog.lastCause;
    for (uint32_t i = 0; i < kPioSafeWords; ++i) report.pioSafe[i] = watchdog.pioSafe[i];
}

// With the board lock held; answers the status. changed is set when the timer must
// look at the deadlines again.
uint32_t Apply(DriverContext& dev, uint16_t board, uint64_t connection, const WatchdogOrder& order, bool& changed) {
    BoardWatchdog& watchdog = dev.watchdog[board];
    const uint64_t owner = watchdog.owner.load(std::memory_order_acquire);
    const bool otherOwner = owner != kNoConnection && owner != connection;
    switch (order.operation) {
        case kWatchdogArm: {
            // A latched bite must be cleared before the board can be armed again, so a watchdog is
            // never armed and bitten at once. The current owner may arm again, which replaces its
            // timeout, pattern and deadline.
            if (watchdog.bitten.load(std::memory_order_acquire)) return STATUS_WATCHDOG_BITTEN;
            if (otherOwner) return STATUS_WATCHDOG_BUSY;
            // Widened before multiplying: 5,000,000 us is 5,000,000,000 ns, more than 32 bits
            // hold.
            const int64_t timeoutNs = static_cast<int64_t>(order.timeoutUs) * kNsPerUs;
            watchdog.timeoutUs = order.timeoutUs;
            for (uint32_t i = 0; i < kPioSafeWords; ++i) watchdog.pioSafe[i] = order.pioSafe[i];
            watchdog.timeoutNs.store(timeoutNs, std::memory_order_relaxed);
            watchdog.deadlineNs.store(dev.watchdogServices->NowNs() + timeoutNs, std::memory_order_release);
            // Stored last, with release: a thread that reads the new owner without the lock also
            // sees the timeout and deadline stored above, not those of an earlier arming.
            watchdog.owner.store(connection, std::memory_order_release);
            changed = true;
            return STATUS_SUCCESS;
        }
        case kWatchdogFeed:
            // A feed is how the owner notices that its watchdog bit.
            if (owner == kNoConnection)
                return watchdog.bitten.load(std::memory_order_acquire) ? STATUS_WATCHDOG_BITTEN : STATUS_WATCHDOG_NOT_ARMED;
            if (otherOwner) return STATUS_WATCHDOG_BUSY;
            return STATUS_SUCCESS;  // the request itself fed it
        case kWatchdogDisarm:
            if (otherOwner) return STATUS_WATCHDOG_BUSY;
            // Disarming an unarmed board succeeds but leaves changed false, so the timer is not
            // disturbed.
            if (owner != kNoConnection) {
                watchdog.owner.store(kNoConnection, std::memory_order_release);
                changed = true;
            }
            return STATUS_SUCCESS;
        // Not tied to an owner, since the bite removed it: any connection may clear the latch.
        // Outputs, bite count and last cause stay as they are, and the watchdog stays disarmed
        // until a new arm.
        case kWatchdogClear:
            watchdog.bitten.store(false, std::memory_order_release);
            return STATUS_SUCCESS;
        case kWatchdogQuery:
            return STATUS_SUCCESS;
        default:
            return STATUS_WATCHDOG_BAD_OPERATION;
    }
}

}  // namespace

uint32_t WatchdogOperate(DriverContext& dev, uint16_t board, uint64_t connection, const WatchdogOrder& order,
                         WatchdogReport& report) {
    bool changed = false;
    uint32_t status;
    {
        std::lock_guard<std::mutex> hold(dev.boardLock[board]);
        status = Apply(dev, board, connection, order, changed);
        // On a refused order the caller's report is left untouched.
        if (status == STATUS_SUCCESS) Report(dev, board, connection, report);
    }
    if (changed) dev.watchdogServices->DeadlinesChanged();
    return status;
}

// A deadline equal to now has passed. With now at 100 and armed deadlines of 90, 100 and 250, the
// first two boards bite and 250 is returned.
int64_t WatchdogExpire(DriverContext& dev, int64_t now) {
    int64_t next = kNoDeadline;
    for (uint16_t board = 0; board < kMaxBoards; ++board) {
        BoardWatchdog& watchdog = dev.watchdog[board];
        if (!BoardPresent(dev.table, board) || watchdog.owner.load(std::memory_order_acquire) == kNoConnection) continue;
        int64_t deadline = watchdog.deadlineNs.load(std::memory_order_acquire);
        if (deadline > now) {
            // A feed after this read only moves the deadline later, so the returned time may be
            // too early but not too late; the next pass then finds the new value.
            if (deadline < next) next = deadline;
            continue;
        }
        bool bit = false;
        {
            // Looked at again under the lock: the owner may have fed, disarmed or
            // closed since, and no command of the owner runs while it bites.
            std::lock_guard<std::mutex> hold(dev.boardLock[board]);
            deadline = watchdog.deadlineNs.load(std::memory_order_acquire);
            if (watchdog.owner.load(std::memory_order_acquire) != kNoConnection) {
                if (deadline <= now) {
                    Bite(dev, board, kWatchdogCauseTimeout);
                    bit = true;
                } else if (deadline < next) {
                    next = deadline;
                }
            }
        }
        if (bit) LogBite(dev, board, kWatchdogCauseTimeout);
    }
    return next;
}

void WatchdogConnectionClosed(DriverContext& dev, uint64_t connection) {
    // Unarmed boards hold kNoConnection as their owner, so without this return a close carrying
    // that value would match and bite every one of them.
    if (connection == kNoConnection) return;
    bool changed = false;
    for (uint16_t board = 0; board < kMaxBoards; ++board) {
        BoardWatchdog& watchdog = dev.watchdog[board];
        if (watchdog.owner.load(std::memory_order_acquire) != connection) continue;
        bool bit = false;
        {
            std::lock_guard<std::mutex> hold(dev.boardLock[board]);
            // The timer may have bitten the board since the first look, which clears the owner;
            // the second check keeps the same arming from being bitten and counted twice.
            if (watchdog.owner.load(std::memory_order_acquire) == connection) {
                Bite(dev, board, kWatchdogCauseDisconnect);
                bit = true;
            }
        }
        if (bit) {
            LogBite(dev, board, kWatchdogCauseDisconnect);
            changed = true;
        }
    }
    // One call covers all boards bitten in the loop.
    if (changed) dev.watchdogServices->DeadlinesChanged();
}

}  // namespace ktmox

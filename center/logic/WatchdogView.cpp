/*
 * Turns one reading of a board's watchdog into a status line and the enabled state of the Clear
 * button. Both entry points end in a fresh read through the access object, and nothing is cached
 * between calls.
 */
#include "WatchdogView.h"

#include "TextFormat.h"

namespace ktmox::center {

using namespace watchdog_ids;

namespace {

const char* CauseText(BiteCause cause) {
    switch (cause) {
        case BiteCause::Timeout: return "not fed in time";
        case BiteCause::Disconnect: return "owner disconnected";
        case BiteCause::None: break;
    }
    return "";
}

}  // namespace

void WatchdogView::Show(int32_t board) {
    WatchdogReading reading;
    if (!access_.Read(board, reading)) {
        surface_.SetText(kState, "Watchdog: unknown");
        surface_.SetEnabled(kClear, false);
        return;
    }
    // Tested before armed, so a reading with both flags set shows as bitten.
    if (reading.bitten) {
        surface_.SetText(kState, Format("Watchdog: BITTEN (%s), outputs refused", CauseText(reading.lastCause)));
    } else if (reading.armed) {
        surface_.SetText(kState, Format("Watchdog: armed, %u us", static_cast<unsigned>(reading.timeoutUs)));
    } else {
        surface_.SetText(kState, "Watchdog: not armed");
    }
    surface_.SetEnabled(kClear, reading.bitten);
}

void WatchdogView::ClearBitten(int32_t board) {
    // A refused clear is reported, yet Show still runs, so the line reflects what the board now
    // reads.
    if (!access_.Clear(board)) {
        surface_.ShowMessage("The watchdog could not be cleared.");
    }
    Show(board);
}

}  // namespace ktmox::center

// The watchdog calls: one CTL_WATCHDOG request each, every one answering the
// board's watchdog state.
#include "ControlCodes.h"
#include "Device.h"
#include "LittleEndian.h"

using namespace ktmox;
using namespace ktmox::native;

namespace {

// A feed or other call on a watchdog that is not armed comes back as REFUSED, while one that has
// bitten has its own error, so a caller can tell whether a clear is needed.
int ErrorFromWatchdogStatus(uint32_t status) {
    switch (status) {
        case STATUS_SUCCESS: return KTMOX_SUCCESS;
        case STATUS_WATCHDOG_BAD_BOARD: return KTMOX_E_BOARD_ABSENT;
        case STATUS_WATCHDOG_BAD_TIMEOUT: return KTMOX_E_BAD_ARGUMENT;
        case STATUS_WATCHDOG_BUSY: return KTMOX_E_WATCHDOG_BUSY;
        case STATUS_WATCHDOG_BITTEN: return KTMOX_E_BITTEN;
        case STATUS_WATCHDOG_NOT_ARMED: return KTMOX_E_REFUSED;
        case STATUS_NOT_IMPLEMENTED:
        case STATUS_INVALID_DEVICE_REQUEST: return KTMOX_E_NOT_SUPPORTED;
        default: return KTMOX_E_PROTOCOL;
    }
}

// The common path of all five calls: fill the request, send it under the handle's lock, check the
// answer, then decode it if the caller wants the state. Nothing is written to state on an error.
int Watchdog(ktmox_dev* dev, int32_t board, uint32_t operation, uint32_t timeoutUs, const uint16_t* pioSafe,
             ktmox_watchdog_state* state) {
    // A negative board is turned away here, before the casts to unsigned below.
    if (dev == nullptr || board < 0 || board >= KTMOX_MAX_BOARDS) return KTMOX_E_BAD_ARGUMENT;
    uint8_t in[kWatchdogInputSize] = {};
    PutU32(in + layout::kBoardIndex, static_cast<uint32_t>(board));
    PutU32(in + layout::kWatchdogOperation, operation);
    PutU32(in + layout::kWatchdogTimeout, timeoutUs);
    // A null pattern leaves the zeros of the initialiser in place. Otherwise four words are read
    // from the pointer, two bytes apart in the request, so word 3 goes to offset 6.
    for (uint32_t i = 0; i < kWatchdogPioWords && pioSafe != nullptr; ++i)
        PutU16(in + layout::kWatchdogPioSafe + 2 * i, pioSafe[i]);
    uint8_t out[kWatchdogReplySize] = {};
    std::lock_guard<client::ForkSafeLock> lock(dev->lock);
    int error = Prepare(dev);
    if (error != KTMOX_SUCCESS) return error;
    if ((error = CheckPresent(dev, static_cast<uint32_t>(board))) != KTMOX_SUCCESS) return error;
    const Reply reply = dev->channel->Send(CTL_WATCHDOG, in, sizeof in, out, sizeof out);
    if (reply.failure != Failure::None) return ErrorFromFailure(reply.failure);
    // Judged before the length, so a refusal keeps its own cause whatever the size of its reply.
    if ((error = ErrorFromWatchdogStatus(reply.status)) != KTMOX_SUCCESS) return error;
    if (reply.information != kWatchdogReplySize) return KTMOX_E_PROTOCOL;
    if (state != nullptr) {
        const uint32_t flags = GetU32(out + layout::kWatchdogFlags);
        // Each flag is reduced to 1 or 0, as the masked bit itself may be any power of two.
        state->armed = (flags & kWatchdogFlagArmed) != 0 ? 1 : 0;
        state->owned = (flags & kWatchdogFlagOwner) != 0 ? 1 : 0;
        state->bitten = (flags & kWatchdogFlagBitten) != 0 ? 1 : 0;
        state->timeout_us = GetU32(out + layout::kWatchdogArmedTimeout);
        state->time_left_us = GetU32(out + layout::kWatchdogTimeLeft);
        state->bites = GetU32(out + layout::kWatchdogBites);
        state->last_cause = static_cast<int32_t>(GetU32(out + layout::kWatchdogLastCause));
        for (uint32_t i = 0; i < kWatchdogPioWords; ++i)
            state->pio_safe[i] = GetU16(out + layout::kWatchdogReplyPioSafe + 2 * i);
    }
    return KTMOX_SUCCESS;
}

// The public arrays have KTMOX_PIO_PORTS words while the loops above run to kWatchdogPioWords; a
// difference would overrun them.
static_assert(KTMOX_PIO_PORTS == kWatchdogPioWords);
static_assert(KTMOX_WATCHDOG_MIN_US == kWatchdogMinTimeoutUs && KTMOX_WATCHDOG_MAX_US == kWatchdogMaxTimeoutUs);
// The cause word is passed on by a cast, without a mapping, so both sides must number the causes
// alike.
static_assert(static_cast<uint32_t>(KTMOX_WATCHDOG_CAUSE_TIMEOUT) == kWatchdogCauseTimeout &&
              static_cast<uint32_t>(KTMOX_WATCHDOG_CAUSE_DISCONNECT) == kWatchdogCauseDisconnect);

}  // namespace

extern "C" {

// The time-out is judged first, so a bad one is reported even when dev is null. Both limits are
// allowed: 99 is refused, 100 and 10000000 are sent.
int ktmox_watchdog_arm(ktmox_dev* dev, int32_t board, uint32_t timeout_us, const uint16_t pio_safe[4]) {
    // Checked here too, so a bad time-out sends nothing.
    if (timeout_us < KTMOX_WATCHDOG_MIN_US || timeout_us > KTMOX_WATCHDOG_MAX_US) return KTMOX_E_BAD_ARGUMENT;
    return Watchdog(dev, board, kWatchdogArm, timeout_us, pio_safe, nullptr);
}
// Time-out and pattern go out as zeros, and the state in the reply is dropped;
// ktmox_watchdog_status is the call that returns it.
int ktmox_watchdog_feed(ktmox_dev* dev, int32_t board) {
    return Watchdog(dev, board, kWatchdogFeed, 0, nullptr, nullptr);
}
int ktmox_watchdog_disarm(ktmox_dev* dev, int32_t board) {
    return Watchdog(dev, board, kWatchdogDisarm, 0, nullptr, nullptr);
}
int ktmox_watchdog_clear(ktmox_dev* dev, int32_t board) {
    return Watchdog(dev, board, kWatchdogClear, 0, nullptr, nullptr);
}
int ktmox_watchdog_status(ktmox_dev* dev, int32_t board, ktmox_watchdog_state* state) {
    // Without this test a null state would pass as success, since Watchdog skips the decoding for
    // it.
    if (state == nullptr) return KTMOX_E_BAD_ARGUMENT;
    return Watchdog(dev, board, kWatchdogQuery, 0, nullptr, state);
}

}  // extern "C"

// Interrupt events: a subscription of the handle's connection, and waits on it in
// slices short enough for the handle's request time-out.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ControlCodes.h"
#include "Device.h"
#include "InterruptEvents.h"
#include "LittleEndian.h"
#include "SharedWords.h"

using namespace ktmox;
using namespace ktmox::native;

struct ktmox_int_sub {
    ktmox_dev* dev = nullptr;
    uint32_t id = 0;
    uint64_t connection = 0;
    uint64_t lost = 0;
};

namespace {

// Each wait request asks the host for at most this long.
constexpr int64_t kSliceUs = 250'000;

uint64_t GetU64(const uint8_t* p) { return GetU32(p) | uint64_t{GetU32(p + 4)} << 32; }

// One request on the subscription's own connection; CONNECTION_LOST once that is gone.
int SendOnConnection(ktmox_int_sub* sub, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
                     uint32_t& information) {
    ktmox_dev* dev = sub->dev;
    std::lock_guard<client::ForkSafeLock> lock(dev->lock);
    const int error = Prepare(dev);
    if (error != KTMOX_SUCCESS) return error;
    if (dev->channel->Connection() != sub->connection) return KTMOX_E_CONNECTION_LOST;
    const Reply reply = dev->channel->Send(CTL_INT_EVENTS, in, inLen, out, outLen);
    if (reply.failure != Failure::None) return ErrorFromFailure(reply.failure);
    if (reply.status == STATUS_INT_EVENTS_NO_SUBSCRIPTION) return KTMOX_E_CONNECTION_LOST;
    if (reply.status != STATUS_SUCCESS) return KTMOX_E_PROTOCOL;
    information = reply.information;
    return KTMOX_SUCCESS;
}

}  // namespace

extern "C" {

int ktmox_int_subscribe(ktmox_dev* dev, int32_t board, uint32_t input_mask, ktmox_int_sub** sub) {
    namespace s = irq::subscribe;
    if (sub != nullptr) *sub = nullptr;
    if (dev == nullptr || sub == nullptr || board < 0 || board >= KTMOX_MAX_BOARDS || input_mask == 0 ||
        input_mask > 0xF) {
        return KTMOX_E_BAD_ARGUMENT;
    }
    std::unique_ptr<ktmox_int_sub> made(new (std::nothrow) ktmox_int_sub);
    if (made == nullptr) return KTMOX_E_NO_MEMORY;
    uint8_t in[s::kInputSize];
    uint8_t out[s::kReplySize];
    PutU32(in, irq::kOpSubscribe);
    PutU32(in + s::kBoard, static_cast<uint32_t>(board));
    PutU32(in + s::kMask, input_mask);
    std::lock_guard<client::ForkSafeLock> lock(dev->lock);
    int error = Prepare(dev);
    if (error != KTMOX_SUCCESS) return error;
    if ((error = CheckPresent(dev, static_cast<uint32_t>(board))) != KTMOX_SUCCESS) return error;
    const Reply reply = dev->channel->Send(CTL_INT_EVENTS, in, sizeof in, out, sizeof out);
    if (reply.failure != Failure::None) return ErrorFromFailure(reply.failure);
    switch (reply.status) {
        case STATUS_SUCCESS: break;
        case STATUS_NOT_IMPLEMENTED:
        case STATUS_INVALID_DEVICE_REQUEST: return KTMOX_E_NOT_SUPPORTED;
        case STATUS_INT_EVENTS_BAD_BOARD: return KTMOX_E_BOARD_ABSENT;
        case STATUS_INT_EVENTS_TOO_MANY: return KTMOX_E_REFUSED;
        case STATUS_INT_EVENTS_NO_RESOURCES: return KTMOX_E_NO_MEMORY;
        default: return KTMOX_E_PROTOCOL;
    }
    if (reply.information != s::kReplySize) return KTMOX_E_PROTOCOL;
    made->dev = dev;
    made->id = GetU32(out);
    made->connection = dev->channel->Connection();
    *sub = made.release();
    return KTMOX_SUCCESS;
}

int ktmox_int_wait(ktmox_int_sub* sub, ktmox_int_event* events, size_t max_events, int64_t timeout_us, size_t* got) {
    namespace w = irq::wait;
    if (got != nullptr) *got = 0;
    if (sub == nullptr || events == nullptr || got == nullptr || max_events == 0) return KTMOX_E_BAD_ARGUMENT;
    const uint32_t most = static_cast<uint32_t>(std::min<size_t>(max_events, irq::kMaxEventsPerWait));
    const int64_t deadline = timeout_us > 0 ? shared::MonotonicNs() + timeout_us * 1000 : 0;
    uint8_t in[w::kInputSize];
    uint8_t out[w::ReplySize(irq::kMaxEventsPerWait)];
    for (;;) {
        int64_t slice = 0;
        if (timeout_us < 0) {
            slice = kSliceUs;
        } else if (timeout_us > 0) {
            slice = std::clamp<int64_t>((deadline - shared::MonotonicNs()) / 1000, 0, kSliceUs);
        }
        PutU32(in, irq::kOpWait);
        PutU32(in + w::kId, sub->id);
        PutU32(in + w::kTimeoutUs, static_cast<uint32_t>(slice));
        PutU32(in + w::kMaxEvents, most);
        uint32_t information = 0;
        const int error = SendOnConnection(sub, in, sizeof in, out, w::ReplySize(most), information);
        if (error != KTMOX_SUCCESS) return error;
        const uint32_t count = GetU32(out + w::kReplyCount);
        if (information < irq::kWaitReplyHeader || count > most || information != w::ReplySize(count))
            return KTMOX_E_PROTOCOL;
        sub->lost = GetU64(out + w::kReplyLost);
        for (uint32_t n = 0; n < count; ++n) {
            const uint8_t* field = out + w::kReplyEvents + irq::kEventSize * n;
            events[n].board = static_cast<int32_t>(GetU32(field + w::kEventBoard));
            events[n].input = static_cast<int32_t>(GetU32(field + w::kEventInput));
            events[n].stamp_ns = static_cast<int64_t>(GetU64(field + w::kEventStamp));
            events[n].count = GetU64(field + w::kEventCount);
        }
        if (count > 0) {
            *got = count;
            return KTMOX_SUCCESS;
        }
        if (timeout_us == 0 || (timeout_us > 0 && shared::MonotonicNs() >= deadline)) return KTMOX_E_TIMEOUT;
    }
}

int ktmox_int_lost(ktmox_int_sub* sub, uint64_t* lost) {
    if (sub == nullptr || lost == nullptr) return KTMOX_E_BAD_ARGUMENT;
    *lost = sub->lost;
    return KTMOX_SUCCESS;
}

int ktmox_int_unsubscribe(ktmox_int_sub* sub, uint64_t* lost) {
    if (sub == nullptr) return KTMOX_SUCCESS;
    uint8_t in[irq::unsubscribe::kInputSize];
    uint8_t out[irq::unsubscribe::kReplySize];
    PutU32(in, irq::kOpUnsubscribe);
    PutU32(in + irq::unsubscribe::kId, sub->id);
    uint32_t information = 0;
    int error = SendOnConnection(sub, in, sizeof in, out, sizeof out, information);
    if (error == KTMOX_SUCCESS && information != irq::unsubscribe::kReplySize) error = KTMOX_E_PROTOCOL;
    if (error == KTMOX_SUCCESS && lost != nullptr) *lost = GetU64(out);
    delete sub;
    return error;
}

}  // extern "C"

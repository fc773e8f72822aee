/*
 * Brings a board's interrupt events from libktmox, opening the device and subscribing on demand
 * within Wait. A failed wait drops only the subscription; the device stays open and the next call
 * subscribes anew. Loss counts are carried across subscriptions of the same board.
 */
#include "KtMoxEvents.h"

#include <utility>

namespace ktmox::center::scope {

namespace {
// One bit per input: four inputs give 15.
constexpr uint32_t kAllInputs = (1u << kIntInputs) - 1;
constexpr size_t kEventsPerWait = 64;
}  // namespace

KtMoxEvents::KtMoxEvents(KtMoxSource::Opener open) : open_(std::move(open)) {}

KtMoxEvents::~KtMoxEvents() {
    Unsubscribe();
    ktmox_close(dev_);
}

void KtMoxEvents::Unsubscribe() {
    if (sub_ == nullptr) return;
    // If 3 events were lost before a resubscription and 2 after it, Wait reports 5.
    lostBefore_ += lost_;
    lost_ = 0;
    ktmox_int_unsubscribe(sub_, nullptr);  // frees the handle even when the host is gone
    sub_ = nullptr;
}

EventWait KtMoxEvents::Wait(int32_t board, int64_t waitNs, std::vector<IntEvent>& out) {
    EventWait wait;
    if (dev_ == nullptr) {
        wait.error = open_ ? open_(&dev_) : KTMOX_E_NO_HOST;
        if (wait.error != KTMOX_SUCCESS) {
            dev_ = nullptr;
            return wait;
        }
    }
    if (board != board_) {
        Unsubscribe();
        board_ = board;
        // Must follow Unsubscribe, which adds the former board's losses to this total.
        lostBefore_ = 0;
    }
    if (sub_ == nullptr) {
        wait.error = ktmox_int_subscribe(dev_, board, kAllInputs, &sub_);
        if (wait.error != KTMOX_SUCCESS) {
            sub_ = nullptr;
            wait.unsupported = wait.error == KTMOX_E_NOT_SUPPORTED;
            wait.lost = lostBefore_;
            return wait;
        }
    }
    ktmox_int_event events[kEventsPerWait];
    size_t got = 0;
    // The library is given waitNs / 1000: 250000000 becomes 250000.
    const int error = ktmox_int_wait(sub_, events, kEventsPerWait, waitNs / 1000, &got);
    // A timeout is an ordinary quiet wait, so error stays 0.
    if (error != KTMOX_SUCCESS && error != KTMOX_E_TIMEOUT) {
        Unsubscribe();
        wait.error = error;
        wait.lost = lostBefore_;
        return wait;
    }
    for (size_t i = 0; i < got; ++i) {
        out.push_back({events[i].board, events[i].input, events[i].stamp_ns, events[i].count});
    }
    ktmox_int_lost(sub_, &lost_);
    wait.lost = lostBefore_ + lost_;
    return wait;
}

}  // namespace ktmox::center::scope

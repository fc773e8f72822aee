// Interrupt events through libktmox on a handle of their own: a wait holds its
// handle for each slice, so the samples' handle stays free. A lost connection ends
// the subscription; the next wait subscribes again on the library's new one.
#pragma once

#include "EventSource.h"
#include "KtMoxSource.h"
#include "ktmox.h"

namespace ktmox::center::scope {

class KtMoxEvents final : public EventSource {
public:
    explicit KtMoxEvents(KtMoxSource::Opener open);
    ~KtMoxEvents() override;
    KtMoxEvents(const KtMoxEvents&) = delete;
    KtMoxEvents& operator=(const KtMoxEvents&) = delete;

    EventWait Wait(int32_t board, int64_t waitNs, std::vector<IntEvent>& out) override;

private:
    void Unsubscribe();

    KtMoxSource::Opener open_;
    ktmox_dev* dev_ = nullptr;
    ktmox_int_sub* sub_ = nullptr;
    int32_t board_ = -1;        // the board of sub_, and of lostBefore_
    uint64_t lostBefore_ = 0;   // lost on the board's earlier subscriptions (before a reconnect)
    uint64_t lost_ = 0;         // lost on sub_
};

}  // namespace ktmox::center::scope

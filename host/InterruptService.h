// CTL_INT_EVENTS: the host services the boards' external interrupt inputs. While
// any program subscribes, one thread reads each subscribed board's pending
// register every poll interval (under the board's lock, as a command would),
// acknowledges what is pending on the inputs the driver has enabled, and queues
// one event per input that fired for every subscription to it. A subscription's
// queue is bounded: what does not fit is counted as lost, never dropped silently.
// An input in level mode that stays active after its acknowledge is one event,
// not one per poll: it fires again once it has gone inactive.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "BoardTable.h"
#include "DeviceControl.h"
#include "RequestServer.h"

namespace ktmox::host {

struct InterruptEvent {
    uint32_t board = 0;
    uint32_t input = 0;
    int64_t stampNs = 0;
    uint64_t count = 0;
};

class InterruptService {
public:
    // placeThread runs first on the polling thread (the host's placement).
    InterruptService(DriverContext& dev, int64_t pollNs, std::function<void()> placeThread = {});
    ~InterruptService();
    InterruptService(const InterruptService&) = delete;
    InterruptService& operator=(const InterruptService&) = delete;

    // Answers CTL_INT_EVENTS of the context's connection; false for any other request.
    bool Take(DeviceRequest& request, RequestContext& context);
    // The connection has ended: its subscriptions end with it.
    void Closed(uint64_t connection);

private:
    struct Subscription {
        uint64_t connection = 0;
        uint32_t board = 0;
        uint8_t mask = 0;
        std::deque<InterruptEvent> queue;
        uint64_t lost = 0;
        std::condition_variable arrived;
    };

    uint32_t Subscribe(uint64_t connection, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
                       uint32_t& information);
    uint32_t Wait(uint64_t connection, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
                  uint32_t& information);
    uint32_t Unsubscribe(uint64_t connection, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
                         uint32_t& information);
    static void* ThreadMain(void* self);
    void Run();
    // Reads, acknowledges and hands out what board has pending; with mutex_ held.
    void ServiceBoardLocked(uint16_t board);

    DriverContext& dev_;
    const int64_t pollNs_;
    std::function<void()> placeThread_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a first subscription, or the end
    std::map<uint32_t, std::unique_ptr<Subscription>> subscriptions_;
    uint32_t nextId_ = 1;
    uint64_t counts_[kMaxBoards][4] = {};
    uint8_t held_[kMaxBoards] = {};  // level inputs still pending after their acknowledge
    bool stopping_ = false;
    bool started_ = false;
    pthread_t thread_{};
};

}  // namespace ktmox::host

/*
 * Polls the interrupt requests of subscribed boards on one thread and hands them to clients as
 * queued events. Take dispatches the client's request: Subscribe adds an entry to subscriptions_
 * and starts the thread on first use, Wait drains the entry's queue, Unsubscribe removes it, and
 * Closed drops what a connection leaves behind. Run paces the polling, and ServiceBoardLocked
 * acknowledges requests and fills the queues. mutex_ guards subscriptions, queues and stopping_.
 * It is taken before a board's lock, so code that holds a boardLock must not call in here.
 */
#include "InterruptService.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ControlCodes.h"
#include "InterruptEvents.h"
#include "LittleEndian.h"
#include "RegisterMap.h"
#include "SharedWords.h"

namespace ktmox::host {

namespace {

void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

InterruptService::InterruptService(DriverContext& dev, int64_t pollNs, std::function<void()> placeThread)
    : dev_(dev), pollNs_(pollNs), placeThread_(std::move(placeThread)) {}

InterruptService::~InterruptService() {
    {
        // Set under the mutex so that Run cannot test stopping_, miss the notify and then wait for
        // ever. A thread in its timed sleep ends at the next poll time, and the join waits for
        // that.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (started_) pthread_join(thread_, nullptr);
}

bool InterruptService::Take(DeviceRequest& request, RequestContext& context) {
    // Only the function part of the code is compared. False leaves the request untouched for
    // another handler; true means that it is answered here, even with an error.
    if (ControlFunction(request.code) != ControlFunction(CTL_INT_EVENTS)) return false;
    request.information = 0;
    if (ControlMethod(request.code) != kMethodBuffered) {
        request.status = STATUS_INVALID_DEVICE_REQUEST;
        return true;
    }
    if (request.inputLength < 4) {
        request.status = STATUS_INVALID_PARAMETER;
        return true;
    }
    // The input is copied out before the output is written over it.
    const std::vector<uint8_t> in(request.systemBuffer, request.systemBuffer + request.inputLength);
    uint32_t information = 0;
    // Stays in force for an operation that the switch does not know.
    uint32_t status = STATUS_INVALID_PARAMETER;
    switch (GetU32(in.data())) {
        case irq::kOpSubscribe:
            status = Subscribe(context.connection, in.data(), request.inputLength, request.systemBuffer,
                               request.outputLength, information);
            break;
        case irq::kOpWait:
            status = Wait(context.connection, in.data(), request.inputLength, request.systemBuffer,
                          request.outputLength, information);
            break;
        case irq::kOpUnsubscribe:
            status = Unsubscribe(context.connection, in.data(), request.inputLength, request.systemBuffer,
                                 request.outputLength, information);
            break;
        default: break;
    }
    request.status = status;
    request.information = status == STATUS_SUCCESS ? information : 0;
    return true;
}

uint32_t InterruptService::Subscribe(uint64_t connection, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                     uint32_t outLen, uint32_t& information) {
    if (inLen != irq::subscribe::kInputSize || outLen < irq::subscribe::kReplySize) return STATUS_INVALID_PARAMETER;
    const uint32_t board = GetU32(in + irq::subscribe::kBoard);
    const uint32_t mask = GetU32(in + irq::subscribe::kMask);
    if (mask == 0 || mask > reg::kIntAllChannelsMask) return STATUS_INVALID_PARAMETER;
    // The range test comes first because board then indexes the state table.
    if (board >= kMaxBoards || !BoardPresent(dev_.table, static_cast<uint16_t>(board)) ||
        dev_.table.state[board].BaseLCR == 0) {
        return STATUS_INT_EVENTS_BAD_BOARD;
    }
    std::lock_guard lock(mutex_);
    const auto mine = std::count_if(subscriptions_.begin(), subscriptions_.end(),
                                    [&](const auto& item) { return item.second->connection == connection; });
    if (static_cast<uint32_t>(mine) >= irq::kMaxSubscriptionsPerConnection) return STATUS_INT_EVENTS_TOO_MANY;
    // Under the mutex, so two first subscribers cannot both create the thread. A failed creation
    // leaves started_ false: the next Subscribe tries again, and the destructor has nothing to
    // join.
    if (!started_) {
        if (pthread_create(&thread_, nullptr, &InterruptService::ThreadMain, this) != 0)
            return STATUS_INT_EVENTS_NO_RESOURCES;
        started_ = true;
    }
    auto subscription = std::make_unique<Subscription>();
    subscription->connection = connection;
    subscription->board = board;
    subscription->mask = static_cast<uint8_t>(mask);
    const uint32_t id = nextId_++;
    // After 0xffffffff the counter wraps to 0 and is moved on to 1, so a wrap does not hand out
    // the id 0.
    if (nextId_ == 0) nextId_ = 1;
    subscriptions_.emplace(id, std::move(subscription));
    // Run waits on this without a timeout while there are no subscriptions.
    changed_.notify_all();
    PutU32(out, id);
    information = irq::subscribe::kReplySize;
    return STATUS_SUCCESS;
}

uint32_t InterruptService::Wait(uint64_t connection, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                uint32_t outLen, uint32_t& information) {
    namespace w = irq::wait;
    if (inLen != w::kInputSize) return STATUS_INVALID_PARAMETER;
    const uint32_t timeoutUs = GetU32(in + w::kTimeoutUs);
    const uint32_t maxEvents = GetU32(in + w::kMaxEvents);
    // maxEvents is bounded before ReplySize computes with it, so a huge count does not reach that
    // calculation.
    if (timeoutUs > irq::kMaxWaitUs || maxEvents == 0 || maxEvents > irq::kMaxEventsPerWait ||
        outLen < w::ReplySize(maxEvents)) {
        return STATUS_INVALID_PARAMETER;
    }
    std::unique_lock lock(mutex_);
    const uint32_t id = GetU32(in + w::kId);
    auto found = subscriptions_.find(id);
    // Another connection's id gets the same answer as an unknown one, so a client can neither
    // drain a foreign queue nor learn that it exists.
    if (found == subscriptions_.end() || found->second->connection != connection)
        return STATUS_INT_EVENTS_NO_SUBSCRIPTION;
    Subscription& subscription = *found->second;
    // Only this connection's thread waits on or removes the subscription, so it stays put.
    subscription.arrived.wait_for(lock, std::chrono::microseconds(timeoutUs),
                                  [&] { return !subscription.queue.empty() || stopping_; });
    // A timeout is a success with count 0, and a timeout of 0 just polls. With 5 events queued and
    // maxEvents 3, three are returned and two stay for the next call.
    const uint32_t count = std::min<uint32_t>(maxEvents, static_cast<uint32_t>(subscription.queue.size()));
    PutU32(out + w::kReplyCount, count);
    // Clears the word after the count, since out is the buffer the input came in. The lost total
    // below is not reset by reading it.
    PutU32(out + w::kReplyCount + 4, 0);
    PutU64(out + w::kReplyLost, subscription.lost);
    for (uint32_t n = 0; n < count; ++n) {
        const InterruptEvent& event = subscription.queue.front();
        uint8_t* field = out + w::kReplyEvents + irq::kEventSize * n;
        PutU32(field + w::kEventBoard, event.board);
        PutU32(field + w::kEventInput, event.input);
        PutU64(field + w::kEventStamp, static_cast<uint64_t>(event.stampNs));
        PutU64(field + w::kEventCount, event.count);
        subscription.queue.pop_front();
    }
    information = w::ReplySize(count);
    return STATUS_SUCCESS;
}

uint32_t InterruptService::Unsubscribe(uint64_t connection, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                       uint32_t outLen, uint32_t& information) {
    if (inLen != irq::unsubscribe::kInputSize || outLen < irq::unsubscribe::kReplySize) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    auto found = subscriptions_.find(GetU32(in + irq::unsubscribe::kId));
    if (found == subscriptions_.end() || found->second->connection != connection)
        return STATUS_INT_EVENTS_NO_SUBSCRIPTION;
    // The final lost count is read before the erase, which also discards events not yet fetched.
    PutU64(out, found->second->lost);
    subscriptions_.erase(found);
    information = irq::unsubscribe::kReplySize;
    return STATUS_SUCCESS;
}

void InterruptService::Closed(uint64_t connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscriptions_, [&](const auto& item) { return item.second->connection == connection; });
}

void* InterruptService::ThreadMain(void* self) {
    auto* service = static_cast<InterruptService*>(self);
    pthread_setname_np(pthread_self(), "ktmox-irq");
    // Called on the new thread itself, before the first poll, so that it can act on the calling
    // thread.
    if (service->placeThread_) service->placeThread_();
    service->Run();
    return nullptr;
}

void InterruptService::Run() {
    std::unique_lock lock(mutex_);
    int64_t next = shared::MonotonicNs();
    while (!stopping_) {
        if (subscriptions_.empty()) {
            changed_.wait(lock);
            // Restarts the grid, so that the idle time does not count as missed polls.
            next = shared::MonotonicNs();
            continue;
        }
        uint8_t boards = 0;
        // One bit for each board, so a board with several subscriptions is polled once per pass:
        // boards 0 and 2 give binary 101. The mask has 8 bits, so board numbers must stay below 8.
        for (const auto& [id, subscription] : subscriptions_) boards = static_cast<uint8_t>(boards | 1u << subscription->board);
        for (uint16_t board = 0; board < kMaxBoards; ++board) {
            if ((boards >> board & 1u) != 0) ServiceBoardLocked(board);
        }
        // A fixed grid; polls a slow pass ran into are not made up for.
        next += pollNs_;
        const int64_t now = shared::MonotonicNs();
        // With pollNs_ 100000, a poll due at 1000000 that ends at 1250000 would put the next at
        // 1100000. It is moved to 1250000, and the grid goes on from there.
        if (next < now) next = now;
        // Released for the sleep, so that requests can subscribe, wait and unsubscribe between
        // polls.
        lock.unlock();
        const timespec at{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
        // The deadline is absolute, so a signal that interrupts the sleep does not lengthen it.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        lock.lock();
    }
}

void InterruptService::ServiceBoardLocked(uint16_t board) {
    uint8_t pending = 0, stillPending = 0;
    {
        // As a command does: nothing else touches the board between the read and the acknowledge.
        std::lock_guard hold(dev_.boardLock[board]);
        // Only the inputs the driver has enabled: a request of a disabled input stays
        // for the enable to discard, as the driver's enable does.
        const uint8_t enabled = static_cast<uint8_t>(dev_.table.state[board].intEnableMask & reg::kIntAllChannelsMask);
        if (enabled == 0) {
            // Forgets held requests, so an input still pending when it is enabled again is
            // reported as new.
            held_[board] = 0;
            return;
        }
        pending = static_cast<uint8_t>(dev_.io->Read8(LcrPort(dev_, board, reg::kLcrIntPending)) & enabled);
        if (pending != 0) {
            dev_.io->Write8(LcrPort(dev_, board, reg::kLcrIntAck), pending);
            // Read again to find the inputs that still request after the acknowledge; they become
            // held_ for the next pass.
            stillPending = static_cast<uint8_t>(dev_.io->Read8(LcrPort(dev_, board, reg::kLcrIntPending)) & pending);
        }
    }
    const int64_t stamp = shared::MonotonicNs();
    // Reports a request that outlasts its acknowledge once, not at every poll. With pending 0101
    // and held 0001, fresh is 0100: input 2 is reported, input 0 is not. A pass that finds input 0
    // no longer pending clears its held bit.
    const uint8_t fresh = static_cast<uint8_t>(pending & ~held_[board]);
    held_[board] = stillPending;
    for (uint32_t input = 0; input < 4; ++input) {
        if ((fresh >> input & 1u) == 0) continue;
        // The count advances before masks and queues are looked at, so subscribers see the same
        // number for an event, and one they lost shows as a gap. The stamp is the time of the
        // poll, shared by the inputs it found.
        const InterruptEvent event{board, input, stamp, ++counts_[board][input]};
        for (auto& [id, subscription] : subscriptions_) {
            if (subscription->board != board || (subscription->mask >> input & 1u) == 0) continue;
            // A full queue keeps its older events and drops the new one.
            if (subscription->queue.size() >= irq::kQueueEvents) {
                ++subscription->lost;
                continue;
            }
            subscription->queue.push_back(event);
            subscription->arrived.notify_all();
        }
    }
}

}  // namespace ktmox::host

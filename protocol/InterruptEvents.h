// Interrupt events (CTL_INT_EVENTS): the requests' fields, little-endian like every
// frame. A program subscribes to inputs of a board and waits for their events; the
// host reads the pending register, acknowledges, and queues each event for every
// subscription that asked for its input.
#pragma once

#include <cstdint>

namespace ktmox::irq {

enum Op : uint32_t { kOpSubscribe = 1, kOpWait = 2, kOpUnsubscribe = 3 };

constexpr uint32_t kMaxSubscriptionsPerConnection = 16;
constexpr uint32_t kQueueEvents = 1024;      // per subscription; beyond it events are lost and counted
constexpr uint32_t kMaxWaitUs = 1'000'000;   // a wait answers within a second whatever it asked
constexpr uint32_t kEventSize = 24;
constexpr uint32_t kWaitReplyHeader = 16;
constexpr uint32_t kMaxEventsPerWait = (4096 - kWaitReplyHeader) / kEventSize;  // 170

// Subscribe: u32 op, u32 board, u32 input mask (bits 0..3). Reply: u32 subscription id.
namespace subscribe {
constexpr uint32_t kBoard = 4;
constexpr uint32_t kMask = 8;
constexpr uint32_t kInputSize = 12;
constexpr uint32_t kReplySize = 4;
}  // namespace subscribe

// Wait: u32 op, u32 id, u32 timeoutUs (0..kMaxWaitUs), u32 maxEvents (1..170).
// Reply: u32 count, u32 0, u64 lost (events lost so far: the queue was full), then
// count events: u32 board, u32 input, u64 CLOCK_MONOTONIC stamp in ns (when the
// host saw it pending), u64 count (events of that input since the host started, 1 first).
namespace wait {
constexpr uint32_t kId = 4;
constexpr uint32_t kTimeoutUs = 8;
constexpr uint32_t kMaxEvents = 12;
constexpr uint32_t kInputSize = 16;
constexpr uint32_t kReplyCount = 0;
constexpr uint32_t kReplyLost = 8;
constexpr uint32_t kReplyEvents = 16;
constexpr uint32_t ReplySize(uint32_t events) { return kWaitReplyHeader + kEventSize * events; }
constexpr uint32_t kEventBoard = 0;
constexpr uint32_t kEventInput = 4;
constexpr uint32_t kEventStamp = 8;
constexpr uint32_t kEventCount = 16;
}  // namespace wait

// Unsubscribe: u32 op, u32 id. Reply: u64 lost.
namespace unsubscribe {
constexpr uint32_t kId = 4;
constexpr uint32_t kInputSize = 8;
constexpr uint32_t kReplySize = 8;
}  // namespace unsubscribe

}  // namespace ktmox::irq

/*
 * Passes samples between two threads through numbered slots. Push marks a slot as being written,
 * fills it, marks it complete and only then raises the written count; Drain reads that count and
 * checks each slot's number before and after copying. The cursor belongs to the caller, so
 * draining changes nothing in the ring.
 */
#include "SampleRing.h"

namespace ktmox::center::scope {

// Indices are masked with capacity - 1, which works only for a power of two.
SampleRing::SampleRing(size_t capacity) : capacity_(capacity), slots_(new Slot[capacity]) {}

void SampleRing::Push(const Sample& sample) {
    // Only the producer changes this counter, so reading it back needs no ordering.
    const uint64_t index = written_.load(std::memory_order_relaxed);
    Slot& slot = slots_[index & (capacity_ - 1)];
    // With capacity 4, sample 5 goes to slot 1, numbered 11 while it is written and 12 once
    // complete.
    slot.sequence.store(2 * index + 1, std::memory_order_relaxed);
    // Release: a consumer that sees any new field also sees the slot marked as being written.
    constexpr auto kOrder = std::memory_order_release;
    slot.timeNs.store(sample.timeNs, kOrder);
    slot.board.store(sample.board, kOrder);
    slot.valid.store(sample.valid, kOrder);
    slot.gapBefore.store(sample.gapBefore, kOrder);
    for (int i = 0; i < kSignals; ++i) slot.value[i].store(sample.value[i], kOrder);
    slot.sequence.store(2 * index + 2, std::memory_order_release);
    written_.store(index + 1, std::memory_order_release);
}

uint64_t SampleRing::Drain(uint64_t& cursor, std::vector<Sample>& out) const {
    const uint64_t end = written_.load(std::memory_order_acquire);
    uint64_t lost = 0;
    // At end 10, cursor 3 and capacity 4, samples 3 to 5 are gone: lost is 3 and the cursor moves
    // to 6.
    if (end - cursor > capacity_) {
        lost = end - capacity_ - cursor;
        cursor = end - capacity_;
    }
    constexpr auto kOrder = std::memory_order_acquire;
    for (; cursor < end; ++cursor) {
        const Slot& slot = slots_[cursor & (capacity_ - 1)];
        const uint64_t sequence = slot.sequence.load(kOrder);
        if (sequence != 2 * cursor + 2) {
            ++lost;  // overwritten already
            continue;
        }
        Sample sample;
        sample.timeNs = slot.timeNs.load(kOrder);
        sample.board = slot.board.load(kOrder);
        sample.valid = slot.valid.load(kOrder);
        sample.gapBefore = slot.gapBefore.load(kOrder);
        for (int i = 0; i < kSignals; ++i) sample.value[i] = slot.value[i].load(kOrder);
        // Acquire loads above: this load cannot move before them.
        if (slot.sequence.load(std::memory_order_relaxed) != sequence) {
            ++lost;  // overwritten while it was copied
            continue;
        }
        out.push_back(sample);
    }
    return lost;
}

}  // namespace ktmox::center::scope

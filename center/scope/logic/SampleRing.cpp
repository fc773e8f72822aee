#include "SampleRing.h"

#include <algorithm>

namespace ktmox::center::scope {

SampleRing::SampleRing(size_t capacity) : capacity_(capacity), slots_(new Slot[capacity]) {}

void SampleRing::Push(const Sample& sample) {
    const uint64_t index = written_.load(std::memory_order_relaxed);
    // Orders the count this slot's old content was published with before the new
    // content: a consumer that sees any of the new fields sees that count too.
    std::atomic_thread_fence(std::memory_order_release);
    Slot& slot = slots_[index & (capacity_ - 1)];
    slot.timeNs.store(sample.timeNs, std::memory_order_relaxed);
    slot.board.store(sample.board, std::memory_order_relaxed);
    slot.valid.store(sample.valid, std::memory_order_relaxed);
    slot.gapBefore.store(sample.gapBefore, std::memory_order_relaxed);
    for (int i = 0; i < kSignals; ++i) slot.value[i].store(sample.value[i], std::memory_order_relaxed);
    written_.store(index + 1, std::memory_order_release);
}

uint64_t SampleRing::Drain(uint64_t& cursor, std::vector<Sample>& out) const {
    const uint64_t end = written_.load(std::memory_order_acquire);
    uint64_t lost = 0;
    // The oldest slot may be the one the producer writes next: keep clear of it.
    if (end - cursor > capacity_ - 1) {
        lost = end - (capacity_ - 1) - cursor;
        cursor = end - (capacity_ - 1);
    }
    const size_t first = out.size();
    for (uint64_t index = cursor; index < end; ++index) {
        const Slot& slot = slots_[index & (capacity_ - 1)];
        Sample& sample = out.emplace_back();
        sample.timeNs = slot.timeNs.load(std::memory_order_relaxed);
        sample.board = slot.board.load(std::memory_order_relaxed);
        sample.valid = slot.valid.load(std::memory_order_relaxed);
        sample.gapBefore = slot.gapBefore.load(std::memory_order_relaxed);
        for (int i = 0; i < kSignals; ++i) sample.value[i] = slot.value[i].load(std::memory_order_relaxed);
    }
    // Slots the producer may have begun to overwrite while they were copied.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t now = written_.load(std::memory_order_relaxed);
    const uint64_t firstIntact = now >= capacity_ ? now - capacity_ + 1 : 0;
    if (firstIntact > cursor) {
        const uint64_t torn = std::min<uint64_t>(firstIntact - cursor, end - cursor);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(first),
                  out.begin() + static_cast<std::ptrdiff_t>(first + torn));
        lost += torn;
    }
    cursor = end;
    return lost;
}

}  // namespace ktmox::center::scope

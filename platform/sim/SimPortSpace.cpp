/*
 * Carries port reads and writes to the board whose window holds them and, when tracing is on,
 * records each one. The sized calls all go through Read and Write, which look up the target, make
 * the access and record it under that target's channel lock. One shared sequence number orders the
 * records of all channels, and TakeTrace merges them by it. Boards and the drain callback are
 * stored without a lock, so they must be in place before other threads access ports.
 */
#include "SimPortSpace.h"

#include <algorithm>

#include "RegisterMap.h"

namespace ktmox::sim {

namespace {

constexpr unsigned kBitsPerByte = 8;

// Shifting a 32-bit value by 32 is undefined, so full width has its own case. Width 8 gives 0xFF.
uint32_t AllOnes(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

// Whether every byte of the access lies in the window; offsets are taken in 16
// bits, so a window that wraps past 0xFFFF still holds its low ports.
bool Holds(uint16_t base, uint32_t size, uint16_t port, unsigned width, uint16_t& offset) {
    // With base 0xFFF8, port 0x0004 gives offset 12. A port below the base wraps to a large
    // offset, which the size test then refuses.
    offset = static_cast<uint16_t>(port - base);
    // In a 16-byte window a 32-bit access at offset 12 ends at 16 and fits; at offset 14 it would
    // end at 18 and does not.
    return offset + width / kBitsPerByte <= size;
}

}  // namespace

// The board is not owned and must outlive its use here. The channel is allocated separately
// because a mutex cannot be moved when the vector grows.
void SimPortSpace::Attach(SimBoard* board, uint16_t lcrBase, uint16_t adrBase) {
    boards_.push_back({board, lcrBase, adrBase, std::make_unique<TraceChannel>()});
}

// Boards are tried in the order attached, the LCR window first, so the first match wins if windows
// overlap. An access that runs over a window's end counts as outside.
SimPortSpace::Target SimPortSpace::Find(uint16_t port, unsigned width) const {
    for (const Placement& p : boards_) {
        uint16_t offset = 0;
        if (Holds(p.lcrBase, reg::kLcrWindowSize, port, width, offset)) return {p.board, true, offset, p.trace.get()};
        if (Holds(p.adrBase, reg::kAdrWindowSize, port, width, offset)) return {p.board, false, offset, p.trace.get()};
    }
    return {nullptr, false, 0, outsideTrace_.get()};
}

// The outside count is kept whether or not tracing is on.
uint32_t SimPortSpace::ReadTarget(const Target& t, unsigned width) {
    if (t.board == nullptr) {
        outside_.fetch_add(1, std::memory_order_relaxed);
        return AllOnes(width);
    }
    return t.lcr ? t.board->ReadLcr(t.offset, width) : t.board->ReadAdr(t.offset, width);
}

void SimPortSpace::WriteTarget(const Target& t, unsigned width, uint32_t value) {
    if (t.board == nullptr) {
        outside_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (t.lcr) {
        t.board->WriteLcr(t.offset, width, value);
    } else {
        t.board->WriteAdr(t.offset, width, value);
    }
}

uint32_t SimPortSpace::Read(uint16_t port, unsigned width) {
    const Target t = Find(port, width);
    if (!Tracing()) return ReadTarget(t, width);
    uint32_t value = 0;
    bool full = false;
    {
        // The lock spans both the board access and the record; otherwise two threads could reach
        // the board in one order and be numbered in the other.
        std::lock_guard lock(t.trace->mutex);
        value = ReadTarget(t, width);
        full = Record(*t.trace, {false, static_cast<uint8_t>(width), port, value, t.board == nullptr});
    }
    // Called only after the lock is released: a drain that takes the trace locks this same
    // channel, and std::mutex cannot be locked twice by one thread.
    if (full) drain_();
    return value;
}

void SimPortSpace::Write(uint16_t port, unsigned width, uint32_t value) {
    value &= AllOnes(width);
    const Target t = Find(port, width);
    if (!Tracing()) return WriteTarget(t, width, value);
    bool full = false;
    {
        std::lock_guard lock(t.trace->mutex);
        WriteTarget(t, width, value);
        full = Record(*t.trace, {true, static_cast<uint8_t>(width), port, value, t.board == nullptr});
    }
    if (full) drain_();
}

bool SimPortSpace::Record(TraceChannel& channel, const PortAccess& access) {
    channel.records.emplace_back(sequence_.fetch_add(1, std::memory_order_relaxed), access);
    // Stays true for each further access until the buffer is drained, so several threads may call
    // the drain. With no drain set, records gather until TakeTrace is called.
    return drain_ && channel.records.size() >= drainChunk_;
}

uint8_t SimPortSpace::Read8(uint16_t port) { return static_cast<uint8_t>(Read(port, 8)); }
uint16_t SimPortSpace::Read16(uint16_t port) { return static_cast<uint16_t>(Read(port, 16)); }
void SimPortSpace::Write8(uint16_t port, uint8_t value) { Write(port, 8, value); }
void SimPortSpace::Write16(uint16_t port, uint16_t value) { Write(port, 16, value); }
void SimPortSpace::Write32(uint16_t port, uint32_t value) { Write(port, 32, value); }

void SimPortSpace::SetTracing(bool on) { tracing_.store(on); }

void SimPortSpace::SetTraceDrain(size_t chunk, std::function<void()> drain) {
    drainChunk_ = chunk;
    drain_ = std::move(drain);
}

std::vector<PortAccess> SimPortSpace::TakeTrace(uint64_t* upTo) {
    // Held to the end, so a second drain can neither choose its cut nor take records while this
    // one is under way.
    std::lock_guard drain(drainMutex_);
    // Every number below the cut was taken under its channel's lock together with
    // its record, so once a channel's lock is ours its records below the cut are
    // all there; those at or above it belong to the next drain.
    const uint64_t cut = sequence_.load();
    if (upTo != nullptr) *upTo = cut;
    using Records = std::vector<std::pair<uint64_t, PortAccess>>;
    std::vector<Records> runs;  // one per channel, each in sequence order
    auto takeFrom = [&](TraceChannel& channel) {
        std::lock_guard lock(channel.mutex);
        if (channel.records.empty()) return;
        // Numbers are handed out under the channel's lock, so its records are already sorted and a
        // binary search works. With a cut of 10 and records 7, 9 and 12, the first two are taken
        // and 12 stays.
        auto end = std::lower_bound(channel.records.begin(), channel.records.end(), cut,
                                    [](const auto& record, uint64_t n) { return record.first < n; });
        if (end == channel.records.end()) {
            runs.push_back(std::move(channel.records));
            // A moved-from vector has no specified content, so it is emptied explicitly before new
            // records go in.
            channel.records.clear();
        } else {
            runs.emplace_back(channel.records.begin(), end);
            channel.records.erase(channel.records.begin(), end);
        }
    };
    for (Placement& p : boards_) takeFrom(*p.trace);
    takeFrom(*outsideTrace_);

    // Merge the runs: few channels, so picking the lowest head each time is cheap.
    size_t total = 0;
    for (const Records& run : runs) total += run.size();
    std::vector<PortAccess> trace;
    trace.reserve(total);
    std::vector<size_t> next(runs.size(), 0);
    while (trace.size() < total) {
        size_t lowest = runs.size();
        for (size_t r = 0; r < runs.size(); ++r) {
            // Used-up runs are passed over, and lowest equal to runs.size() means none is chosen
            // yet. Runs numbered 0, 3 and 1, 2 come out as 0, 1, 2, 3.
            if (next[r] < runs[r].size() &&
                (lowest == runs.size() || runs[r][next[r]].first < runs[lowest][next[lowest]].first)) {
                lowest = r;
            }
        }
        trace.push_back(runs[lowest][next[lowest]++].second);
    }
    return trace;
}

}  // namespace ktmox::sim

#include "SimPortSpace.h"

#include "RegisterMap.h"

namespace ktmox::sim {

namespace {

constexpr unsigned kBitsPerByte = 8;

uint32_t AllOnes(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

// Whether every byte of the access lies in the window; offsets are taken in 16
// bits, so a window that wraps past 0xFFFF still holds its low ports.
bool Holds(uint16_t base, uint32_t size, uint16_t port, unsigned width, uint16_t& offset) {
    offset = static_cast<uint16_t>(port - base);
    return offset + width / kBitsPerByte <= size;
}

}  // namespace

void SimPortSpace::Attach(SimBoard* board, uint16_t lcrBase, uint16_t adrBase) {
    boards_.push_back({board, lcrBase, adrBase});
}

SimPortSpace::Target SimPortSpace::Find(uint16_t port, unsigned width) const {
    for (const Placement& p : boards_) {
        uint16_t offset = 0;
        if (Holds(p.lcrBase, reg::kLcrWindowSize, port, width, offset)) return {p.board, true, offset};
        if (Holds(p.adrBase, reg::kAdrWindowSize, port, width, offset)) return {p.board, false, offset};
    }
    return {};
}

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
    // The access and its record happen under one lock, so the trace order is the
    // order in which the boards saw the accesses.
    std::lock_guard lock(traceMutex_);
    const uint32_t value = ReadTarget(t, width);
    Record({false, static_cast<uint8_t>(width), port, value, t.board == nullptr});
    return value;
}

void SimPortSpace::Write(uint16_t port, unsigned width, uint32_t value) {
    value &= AllOnes(width);
    const Target t = Find(port, width);
    if (!Tracing()) return WriteTarget(t, width, value);
    std::lock_guard lock(traceMutex_);
    WriteTarget(t, width, value);
    Record({true, static_cast<uint8_t>(width), port, value, t.board == nullptr});
}

// Called with traceMutex_ held, so sink lines from several threads never interleave.
void SimPortSpace::Record(const PortAccess& access) {
    if (tracing_.load(std::memory_order_relaxed)) trace_.push_back(access);
    if (sink_) sink_(access);
}

uint8_t SimPortSpace::Read8(uint16_t port) { return static_cast<uint8_t>(Read(port, 8)); }
uint16_t SimPortSpace::Read16(uint16_t port) { return static_cast<uint16_t>(Read(port, 16)); }
void SimPortSpace::Write8(uint16_t port, uint8_t value) { Write(port, 8, value); }
void SimPortSpace::Write16(uint16_t port, uint16_t value) { Write(port, 16, value); }
void SimPortSpace::Write32(uint16_t port, uint32_t value) { Write(port, 32, value); }

void SimPortSpace::SetTracing(bool on) {
    std::lock_guard lock(traceMutex_);
    tracing_.store(on);
}

std::vector<PortAccess> SimPortSpace::TakeTrace() {
    std::lock_guard lock(traceMutex_);
    std::vector<PortAccess> taken;
    taken.swap(trace_);
    return taken;
}

void SimPortSpace::SetTraceSink(std::function<void(const PortAccess&)> sink) {
    std::lock_guard lock(traceMutex_);
    sinkOn_.store(static_cast<bool>(sink));
    sink_ = std::move(sink);
}

}  // namespace ktmox::sim

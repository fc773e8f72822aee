// The machine's I/O port space with simulated boards placed in it. It routes each
// access to the board whose window holds the port, traces every access and counts
// those that fall outside every board's windows (which must never happen).
//
// The trace is kept per board: one buffer and lock each (and one for the accesses
// outside every window), so tracing costs a board only its own accesses. Every
// access takes a number from one machine-wide sequence while its board's lock is
// held; a drain merges the buffers by that number, which is the order in which the
// boards saw the accesses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "../../driver/PortIo.h"
#include "SimBoard.h"

namespace ktmox::sim {

struct PortAccess {
    bool write = false;
    uint8_t width = 0;  // 8, 16 or 32
    uint16_t port = 0;
    uint32_t value = 0;
    bool outside = false;  // no board window holds the port
};

class SimPortSpace : public PortIo {
public:
    // Places a board: its 16-byte LCR window at lcrBase and its 256-byte register window at adrBase.
    void Attach(SimBoard* board, uint16_t lcrBase, uint16_t adrBase);

    uint8_t Read8(uint16_t port) override;
    uint16_t Read16(uint16_t port) override;
    void Write8(uint16_t port, uint8_t value) override;
    void Write16(uint16_t port, uint16_t value) override;
    void Write32(uint16_t port, uint32_t value) override;

    // Tracing is off by default (it costs a lock and a record per access); switch it
    // on before the first traced access.
    void SetTracing(bool on);
    // The accesses traced since the last call, in the order the boards saw them.
    // While other threads access ports it answers every access that had completed
    // when it was called (later ones stay for the next call), so successive calls
    // never answer an access before one that preceded it.
    // upTo, when given, receives the sequence number the drain stopped at: every
    // access numbered below it has been answered by this or an earlier call.
    std::vector<PortAccess> TakeTrace(uint64_t* upTo = nullptr);
    // The number the next traced access will get.
    uint64_t TraceSequence() const { return sequence_.load(); }
    // The thread whose access fills its board's buffer to chunk records calls drain
    // (outside every trace lock): the trace's writer takes them then, so a board's
    // records never pile up for another board's drain to write. Set before use.
    void SetTraceDrain(size_t chunk, std::function<void()> drain);

    uint64_t OutsideCount() const { return outside_.load(); }

private:
    // One board's trace (or that of the accesses outside every window).
    struct TraceChannel {
        std::mutex mutex;
        std::vector<std::pair<uint64_t, PortAccess>> records;  // by sequence number
    };
    struct Placement {
        SimBoard* board;
        uint16_t lcrBase;
        uint16_t adrBase;
        std::unique_ptr<TraceChannel> trace;
    };
    uint32_t Read(uint16_t port, unsigned width);
    void Write(uint16_t port, unsigned width, uint32_t value);
    // The board and window offset that hold every byte of an access, if any.
    struct Target {
        SimBoard* board = nullptr;
        bool lcr = false;
        uint16_t offset = 0;
        TraceChannel* trace = nullptr;  // the board's, or outside_ when no board holds it
    };
    Target Find(uint16_t port, unsigned width) const;
    uint32_t ReadTarget(const Target& target, unsigned width);
    void WriteTarget(const Target& target, unsigned width, uint32_t value);
    // With the target's trace lock held, so the number and the access go together.
    // True when the channel holds a drain chunk.
    bool Record(TraceChannel& channel, const PortAccess& access);
    bool Tracing() const { return tracing_.load(std::memory_order_relaxed); }

    std::vector<Placement> boards_;
    std::atomic<uint64_t> outside_{0};
    std::atomic<bool> tracing_{false};
    std::atomic<uint64_t> sequence_{0};
    std::unique_ptr<TraceChannel> outsideTrace_ = std::make_unique<TraceChannel>();
    std::mutex drainMutex_;  // one drain at a time keeps successive drains in order
    size_t drainChunk_ = 0;
    std::function<void()> drain_;
};

}  // namespace ktmox::sim

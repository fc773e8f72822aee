// The machine's I/O port space with simulated boards placed in it. It routes each
// access to the board whose window holds the port, traces every access and counts
// those that fall outside every board's windows (which must never happen).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

    // Trace kept in memory for tests (off by default: it costs a lock per access).
    void SetTracing(bool on);
    std::vector<PortAccess> TakeTrace();
    // Called for every access when set (the host's trace file); set before use.
    void SetTraceSink(std::function<void(const PortAccess&)> sink);

    uint64_t OutsideCount() const { return outside_.load(); }

private:
    struct Placement {
        SimBoard* board;
        uint16_t lcrBase;
        uint16_t adrBase;
    };
    uint32_t Read(uint16_t port, unsigned width);
    void Write(uint16_t port, unsigned width, uint32_t value);
    // The board and window offset that hold every byte of an access, if any.
    struct Target {
        SimBoard* board = nullptr;
        bool lcr = false;
        uint16_t offset = 0;
    };
    Target Find(uint16_t port, unsigned width) const;
    uint32_t ReadTarget(const Target& target, unsigned width);
    void WriteTarget(const Target& target, unsigned width, uint32_t value);
    void Record(const PortAccess& access);  // with traceMutex_ held
    bool Tracing() const { return tracing_.load(std::memory_order_relaxed) || sinkOn_.load(std::memory_order_relaxed); }

    std::vector<Placement> boards_;
    std::atomic<uint64_t> outside_{0};
    std::atomic<bool> tracing_{false};
    std::atomic<bool> sinkOn_{false};  // lets the untraced path skip the lock
    std::mutex traceMutex_;
    std::vector<PortAccess> trace_;
    std::function<void(const PortAccess&)> sink_;
};

}  // namespace ktmox::sim

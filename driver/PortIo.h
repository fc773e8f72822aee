// The driver's only way to the hardware: single synchronous port operations on
// 16-bit I/O port numbers. The real bus and the simulated board both sit behind it.
#pragma once

#include <cstdint>

namespace ktmox {

class PortIo {
public:
    virtual ~PortIo() = default;
    virtual uint8_t Read8(uint16_t port) = 0;
    virtual uint16_t Read16(uint16_t port) = 0;
    virtual void Write8(uint16_t port, uint8_t value) = 0;
    virtual void Write16(uint16_t port, uint16_t value) = 0;
    virtual void Write32(uint16_t port, uint32_t value) = 0;
};

}  // namespace ktmox

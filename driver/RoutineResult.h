// Result words shared by the register routines that report where they wrote.
#pragma once

#include <cstdint>

namespace ktmox {

// Returned by a routine whose channel is neither a single channel it serves nor all.
constexpr uint32_t kChannelNotServed = 0xFFFFFFFF;

// A register's port number in the high 16 bits and the value written in the low 16 bits.
constexpr uint32_t PortAndValue(uint16_t port, uint16_t value) {
    return (static_cast<uint32_t>(port) << 16) | value;
}

}  // namespace ktmox

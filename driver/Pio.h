// Digital I/O: four 16-bit input ports and four 16-bit output ports in two units.
#pragma once

#include <cstdint>

#include "BoardTable.h"

namespace ktmox {

// Returns the input word of port 0..3; 0 for any other port.
uint16_t PioReadPort(DriverContext& dev, uint16_t board, uint16_t port);

// Writes value to the outputs of port 0..3 or of all ports (cmd::kAllChannels); other ports: nothing.
void PioWritePort(DriverContext& dev, uint16_t board, uint16_t port, uint16_t value);

// Sets or clears output bit 0..63, or all 64 (cmd::kAllChannels); other bits: nothing.
void PioWriteBit(DriverContext& dev, uint16_t board, uint16_t bit, bool set);

// Idle state of both units: configuration values and all outputs 0. Reset only.
void PioInit(DriverContext& dev, uint16_t board);

}  // namespace ktmox

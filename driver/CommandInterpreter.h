// RunCommand decodes a command word and runs the addressed board function.
#pragma once

#include <cstdint>

#include "BoardTable.h"

namespace ktmox {

// Answers 1 (accepted) or 0 (refused). The caller has checked that the board is present
// and holds its lock.
uint32_t RunCommand(DriverContext& dev, uint16_t board, uint16_t commandWord, uint32_t data);

// Puts every function of the board into its idle state; answers 0 when a base is missing.
uint32_t ResetBoard(DriverContext& dev, uint16_t board);

}  // namespace ktmox

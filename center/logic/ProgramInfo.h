// Process-wide facts of the control center that every dialog shares.
#pragma once

#include <cstdint>

namespace ktmox::center {

// Title of every message box: the program file's name.
inline constexpr const char* kProgramName = "ktmoxpci-center";

// The interrupt message number, registered once per process at start-up
// ("WM_ROBOT_PCI_IRQ"); 0 until then, or when registration failed.
uint32_t InterruptMessageNumber();
void SetInterruptMessageNumber(uint32_t number);

}  // namespace ktmox::center

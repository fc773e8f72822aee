// Driver load, board discovery and unload.
#pragma once

#include <cstdint>

#include "BoardTable.h"
#include "KernelServices.h"

namespace ktmox {

// Creates the device and its link, finds and resets up to four boards, logs the
// load. dev.io must be set. Answers the load status.
uint32_t DriverEntry(KernelServices& kernel, DriverContext& dev);

// Deletes the link and the device and logs the unload; the boards are left as they are.
void DriverUnloadRoutine(KernelServices& kernel, DriverContext& dev);

}  // namespace ktmox

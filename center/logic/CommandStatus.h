// The PWM/ENC dialog's status field: the board's last result word or an error text.
#pragma once

#include "../ControlSurface.h"

namespace ktmox::center {

inline constexpr int kStatusFieldId = 1307;

// On success the status field shows board 0's last result word ("%08lX"),
// otherwise `errorText`. It is written whether it is visible or not.
void ShowCommandResult(ControlSurface& surface, bool ok, const char* errorText);

}  // namespace ktmox::center

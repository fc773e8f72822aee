// Dialog data exchange from an edit to a field, with the platform's prompts. On a
// refused text the prompt is shown, the focus goes back to the field and the call
// answers false; the field keeps its value.
#pragma once

#include <cstdint>

#include "ControlSurface.h"

namespace ktmox::center {

inline constexpr const char* kPromptInteger = "Please enter an integer.";
inline constexpr const char* kPromptPositiveInteger = "Please enter a positive integer.";
inline constexpr const char* kPromptIntegerRange = "Please enter an integer between %1 and %2.";
inline constexpr const char* kPromptNumber = "Please enter a number.";

bool ExchangeInt(ControlSurface& surface, int id, int32_t& value);
bool ExchangeIntInRange(ControlSurface& surface, int id, int32_t& value, int32_t minimum, int32_t maximum);
bool ExchangeUInt(ControlSurface& surface, int id, uint32_t& value);
bool ExchangeUIntInRange(ControlSurface& surface, int id, uint32_t& value, uint32_t minimum, uint32_t maximum);
bool ExchangeDouble(ControlSurface& surface, int id, double& value);

}  // namespace ktmox::center

// What the user chooses in the Scope window.
#pragma once

#include <cstdint>

#include "ScopeSignals.h"

namespace ktmox::center::scope {

constexpr int kRatesHz[] = {10, 100, 1000};
constexpr int kMinTimeBaseS = 1;
constexpr int kMaxTimeBaseS = 60;

struct ScopeSettings {
    int32_t board = 0;
    SignalMask chosen = 0x000F;  // A/D 1..4
    int rateHz = 100;
    int timeBaseS = 10;
};

}  // namespace ktmox::center::scope

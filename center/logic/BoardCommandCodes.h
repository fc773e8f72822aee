// Board command codes that the control center sends through the raw command
// channel (the per-function library calls cover the rest).
#pragma once

namespace ktmox::center::board_cmd {

inline constexpr int kPwmDuty = 0x33;
inline constexpr int kEncClear = 0x44;
inline constexpr int kIntEdge = 0x62;
inline constexpr int kIntClearFlag = 0x63;
inline constexpr int kIntPole = 0x64;

}  // namespace ktmox::center::board_cmd

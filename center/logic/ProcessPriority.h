// The real-time scheduling class for a timed run, and the way back. Without the
// right to it (no CAP_SYS_NICE, RLIMIT_RTPRIO 0) the raise is refused and the run
// goes on at normal priority.
#pragma once

namespace ktmox::center {

// Tries SCHED_FIFO, then SCHED_RR, at their lowest real-time priority; answers
// whether one was granted.
bool RaiseToRealTimePriority();
// Back to the normal time-sharing class, whatever the thread had before.
void ReturnToNormalPriority();

}  // namespace ktmox::center

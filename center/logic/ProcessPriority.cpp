#include "ProcessPriority.h"

#include <sched.h>

#include <initializer_list>

namespace ktmox::center {

bool RaiseToRealTimePriority() {
    // The lowest real-time priority is already above every normal task; the loop
    // waits on the device each pass, so it cannot starve the driver host.
    for (int policy : {SCHED_FIFO, SCHED_RR}) {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(policy);
        if (sched_setscheduler(0, policy, &param) == 0) return true;
    }
    return false;
}

void ReturnToNormalPriority() {
    sched_param param{};
    param.sched_priority = 0;
    sched_setscheduler(0, SCHED_OTHER, &param);
}

}  // namespace ktmox::center

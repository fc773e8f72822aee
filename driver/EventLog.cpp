// Writing the driver's events to the system event log.
#include "EventMessages.h"

namespace ktmox {

void LogEvent(KernelServices& kernel, const std::string& objectName, uint32_t messageId, uint32_t finalStatus) {
    ErrorLogEntry entry;  // major function, retries, dump data, strings, unique value, sequence, control code: 0
    entry.errorCode = messageId;
    entry.finalStatus = finalStatus;
    // An entry that cannot be allocated is dropped: the load goes on either way.
    (void)kernel.WriteErrorLogEntry(objectName, entry);
}

}  // namespace ktmox

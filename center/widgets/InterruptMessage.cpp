#include "InterruptMessage.h"

#include "ProgramInfo.h"

namespace ktmox::center {

QEvent::Type InterruptEventType() {
    static const QEvent::Type type = [] {
        int registered = QEvent::registerEventType();
        // -1 when no type is left: the number stays 0, as a failed registration leaves it.
        SetInterruptMessageNumber(registered < 0 ? 0u : static_cast<uint32_t>(registered));
        return static_cast<QEvent::Type>(registered < 0 ? QEvent::None : registered);
    }();
    return type;
}

}  // namespace ktmox::center

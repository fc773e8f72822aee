#include "CommandStatus.h"

#include <cstdint>
#include <cstdio>

#include "KtMoxPci.h"

namespace ktmox::center {

void ShowCommandResult(ControlSurface& surface, bool ok, const char* errorText) {
    if (!ok) {
        surface.SetText(kStatusFieldId, errorText);
        return;
    }
    uint32_t word = 0;
    ReadDWDataEx(0, &word);
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(word));
    surface.SetText(kStatusFieldId, text);
}

}  // namespace ktmox::center

/*
 * Turns the outcome of a board command into status text, asking board 0 for its result word only
 * after a success.
 */
#include "CommandStatus.h"

#include <cstdint>

#include "KtMoxPci.h"
#include "TextFormat.h"

namespace ktmox::center {

void ShowCommandResult(ControlSurface& surface, bool ok, const char* errorText) {
    if (!ok) {
        surface.SetText(kStatusFieldId, errorText);
        return;
    }
    uint32_t word = 0;
    ReadDWDataEx(0, &word);
    surface.SetText(kStatusFieldId, Format("%08lX", static_cast<unsigned long>(word)));
}

}  // namespace ktmox::center

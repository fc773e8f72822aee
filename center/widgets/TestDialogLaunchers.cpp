// Launchers of the A/D D/A and loop test dialogs.
#include "TestDialogLaunchers.h"

#include "AdDaTestWindow.h"
#include "LoopTestWindow.h"

namespace ktmox::center {

void RunAdDaTestDialog(RobotIoTestDialog& main, QWidget* owner) {
    RunTestDialog<AdDaTestWindow>(main, TestDialogSlot::AdDa, owner);
}

void RunLoopTestDialog(RobotIoTestDialog& main, QWidget* owner) {
    RunTestDialog<LoopTestWindow>(main, TestDialogSlot::Speed, owner);
}

}  // namespace ktmox::center

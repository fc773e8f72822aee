// Launchers of the PIO, PWM/ENC and Int/Timer dialogs. The Int/Timer dialog is
// the one given the main dialog as parent; the others are owned by it all the same.
#include "IntTimerWindow.h"
#include "PioTestWindow.h"
#include "PwmEncTestWindow.h"
#include "TestDialogLaunchers.h"

namespace ktmox::center {

void RunPwmEncTestDialog(RobotIoTestDialog& main, QWidget* owner) {
    RunTestDialog<PwmEncTestWindow>(main, TestDialogSlot::PwmEnc, owner);
}

void RunPioTestDialog(RobotIoTestDialog& main, QWidget* owner) {
    RunTestDialog<PioTestWindow>(main, TestDialogSlot::Pio, owner);
}

void RunIntTimerDialog(RobotIoTestDialog& main, QWidget* owner) {
    RunTestDialog<IntTimerWindow>(main, TestDialogSlot::IntTimer, owner);
}

}  // namespace ktmox::center

/*
 * Pairs each test window class with the main dialog's slot for it and leaves the rest to
 * RunTestDialog(). Each launcher blocks until its dialog closes; by the time it returns, the slot
 * is null again and the window is destroyed.
 */
#include "TestDialogLaunchers.h"

#include "AdDaTestWindow.h"
#include "IntTimerWindow.h"
#include "LoopTestWindow.h"
#include "PioTestWindow.h"
#include "PwmEncTestWindow.h"

namespace ktmox::center {

void RunAdDaTestDialog(RobotIoTestDialog& main, QWidget* owner) {
    RunTestDialog<AdDaTestWindow>(main, TestDialogSlot::AdDa, owner);
}

void RunLoopTestDialog(RobotIoTestDialog& main, QWidget* owner) {
    RunTestDialog<LoopTestWindow>(main, TestDialogSlot::Speed, owner);
}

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

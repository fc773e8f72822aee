// How the main dialog runs each test dialog: create the object, hold the reference
// in the main dialog's field for it, run it modally, then drop the reference and
// destroy the object. Every test dialog is modal over the main window, and over it
// alone: the Scope window, a window of its own, stays usable while one runs.
#pragma once

#include <memory>
#include <utility>

#include "RobotIoTestDialog.h"
#include "TestDialogWindow.h"

class QWidget;

namespace ktmox::center {

template <class DialogWindow, class... Args>
void RunTestDialog(RobotIoTestDialog& main, TestDialogSlot slot, QWidget* owner, Args&&... args) {
    auto dialog = std::make_unique<DialogWindow>(owner, std::forward<Args>(args)...);
    main.SetTestDialog(slot, &dialog->Link());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->exec();
    main.SetTestDialog(slot, nullptr);
}

// One launcher per button of the main dialog.
void RunAdDaTestDialog(RobotIoTestDialog& main, QWidget* owner);
void RunLoopTestDialog(RobotIoTestDialog& main, QWidget* owner);
void RunPwmEncTestDialog(RobotIoTestDialog& main, QWidget* owner);
void RunPioTestDialog(RobotIoTestDialog& main, QWidget* owner);
void RunIntTimerDialog(RobotIoTestDialog& main, QWidget* owner);

}  // namespace ktmox::center

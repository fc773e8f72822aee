/*
 * Runs InitDialog() on the first show, when the derived class is fully constructed, and turns
 * plain Enter into accept().
 */
#include "TestDialogWindow.h"

#include <QKeyEvent>
#include <QShowEvent>

namespace ktmox::center {

TestDialogWindow::TestDialogWindow(QWidget* owner) : QDialog(owner) {}

void TestDialogWindow::showEvent(QShowEvent* event) {
    if (!initialised_) {
        initialised_ = true;
        InitDialog();
    }
    QDialog::showEvent(event);
}

void TestDialogWindow::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter arrives with KeypadModifier set; with Ctrl, Shift or Alt the key goes to
    // QDialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ktmox::center

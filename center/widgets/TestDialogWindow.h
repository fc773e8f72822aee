// Base of the test dialogs' widget classes. The dialog's logic initialisation runs
// once, when the modal run shows the window (the platform's dialog initialisation);
// OK and Cancel go through the logic's closing steps first.
#pragma once

#include <QDialog>

#include "TestDialogLink.h"

class QKeyEvent;
class QShowEvent;

namespace ktmox::center {

class TestDialogWindow : public QDialog {
    Q_OBJECT
public:
    explicit TestDialogWindow(QWidget* owner);

    // What the main dialog holds while this dialog runs.
    virtual TestDialogLink& Link() = 0;

protected:
    // The logic's initialisation; called once, before the window first shows.
    virtual void InitDialog() = 0;

    void showEvent(QShowEvent* event) override;
    // Enter is the dialog's OK command wherever the focus is, Escape its Cancel.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool initialised_ = false;
};

}  // namespace ktmox::center

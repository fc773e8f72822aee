// The window of the loop test ("Dialog"): builds its controls and maps their
// events to the LoopTestDialog operations.
#pragma once

#include "LoopTestDialog.h"
#include "QtControlSurface.h"
#include "TestDialogWindow.h"

namespace ktmox::center {

class LoopTestWindow : public TestDialogWindow {
    Q_OBJECT
public:
    explicit LoopTestWindow(QWidget* owner, LoopTestPlatform& platform = SystemLoopTestPlatform());

    TestDialogLink& Link() override { return logic_; }
    LoopTestDialog& Logic() { return logic_; }

public slots:
    void accept() override;

protected:
    void InitDialog() override { logic_.OnInitDialog(); }

private:
    void BuildControls();

    QtControlSurface surface_;
    LoopTestDialog logic_;
};

}  // namespace ktmox::center

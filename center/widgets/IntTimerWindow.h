// The "Int/Timer Dialog" window: the external-interrupt panel with its four bar
// graphs, the bottom row, and the timer panel (created disabled). Interrupt
// events posted to the window go to IntTimerDialog::HandleIrqMessage.
#pragma once

#include <array>

#include "IntTimerDialog.h"
#include "QtControlSurface.h"
#include "TestDialogWindow.h"

class QGroupBox;

namespace ktmox::center {

class IntTimerWindow : public TestDialogWindow {
    Q_OBJECT
public:
    explicit IntTimerWindow(QWidget* owner);

    TestDialogLink& Link() override { return logic_; }
    IntTimerDialog& Logic() { return logic_; }
    // The bar area of input number n (1..4) in client coordinates.
    ClientRect BarFrame(int n) const;

public slots:
    // No control sends the OK command.
    void accept() override {}

protected:
    void InitDialog() override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QGroupBox* BuildExternalPanel();
    QGroupBox* BuildTimerPanel();
    QLayout* BuildBottomRow();

    QtControlSurface surface_;
    IntTimerDialog logic_;
    std::array<QWidget*, kExtInputs> barFrames_{};
};

}  // namespace ktmox::center

// The "PWM/ENC Test" window: the PWM panel's four groups of four channels, the
// encoder panel's sixteen rows with "Z Pole" and "Write", and the status field;
// events go to the PwmEncTestDialog operations.
#pragma once

#include "PwmEncTestDialog.h"
#include "QtControlSurface.h"
#include "TestDialogWindow.h"

class QGroupBox;
class QGridLayout;
class QMouseEvent;

namespace ktmox::center {

class PwmEncTestWindow : public TestDialogWindow {
    Q_OBJECT
public:
    // `clock` feeds the encoder speeds; tests pass their own.
    explicit PwmEncTestWindow(QWidget* owner, const HighResClock& clock = SystemHighResClock());

    TestDialogLink& Link() override { return logic_; }
    PwmEncTestDialog& Logic() { return logic_; }
    QtControlSurface& Surface() { return surface_; }

public slots:
    void accept() override;
    void reject() override;

protected:
    void InitDialog() override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QGroupBox* BuildPwmPanel();
    QWidget* BuildPwmGroup(int g);
    QGroupBox* BuildEncoderPanel();
    void BuildEncoderRow(QGridLayout* grid, int e);

    QtControlSurface surface_;
    PwmEncTestDialog logic_;
    QGroupBox* encFrame_ = nullptr;
};

}  // namespace ktmox::center

// The "PIO Test" window: builds the output boxes and the "PIO Input" group,
// creates the input indicators when the dialog initialises, and maps clicks to
// the PioTestDialog operations.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <array>

#include "PioTestDialog.h"
#include "QtControlSurface.h"
#include "TestDialogWindow.h"

class QGroupBox;

namespace ktmox::center {

class PioTestWindow : public TestDialogWindow, private PioIndicatorPanel {
    Q_OBJECT
public:
    explicit PioTestWindow(QWidget* owner);

    TestDialogLink& Link() override { return logic_; }
    PioTestDialog& Logic() { return logic_; }
    QAbstractButton* Indicator(int bit) const { return indicators_[bit]; }

public slots:
    void accept() override;
    void reject() override;

protected:
    void InitDialog() override;

private:
    void BuildControls();
    void CreateIndicator(int bit, const ClientRect& rect) override;
    void SetIndicator(int bit, bool pressed, const std::string& caption) override;
    void EnableIndicator(int bit, bool enabled) override;

    QtControlSurface surface_;
    PioTestDialog logic_;
    QGroupBox* inputGroup_ = nullptr;
    std::array<QPointer<QAbstractButton>, kPioBits> indicators_{};
};

}  // namespace ktmox::center

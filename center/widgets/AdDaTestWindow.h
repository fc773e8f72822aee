// The window of "A/D D/A Test": builds the sixteen A/D and D/A rows from the
// channel id tables and maps their events to the AdDaTestDialog operations.
#pragma once

#include "AdDaTestDialog.h"
#include "QtControlSurface.h"
#include "TestDialogWindow.h"

namespace ktmox::center {

class AdDaTestWindow : public TestDialogWindow {
    Q_OBJECT
public:
    explicit AdDaTestWindow(QWidget* owner);

    TestDialogLink& Link() override { return logic_; }
    AdDaTestDialog& Logic() { return logic_; }
    QtControlSurface& Surface() { return surface_; }

public slots:
    void accept() override;
    void reject() override;

protected:
    void InitDialog() override { logic_.OnInitDialog(); }

private:
    void BuildControls();

    QtControlSurface surface_;
    AdDaTestDialog logic_;
};

}  // namespace ktmox::center

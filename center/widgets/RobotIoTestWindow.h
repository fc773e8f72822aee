// The main dialog's window: builds the controls of "Robot IO Test", maps their
// events to the RobotIoTestDialog operations, and owns the 100 ms timer (object
// name "10") that drives the open test dialog, and the line on the selected
// board's watchdog, shown again every half second.
#pragma once

#include <QDialog>
#include <QTimer>

#include "KtMoxWatchdogAccess.h"
#include "QtControlSurface.h"
#include "RobotIoTestDialog.h"
#include "WatchdogView.h"

class QGridLayout;
class QLineEdit;

namespace ktmox::center {

class RobotIoTestWindow : public QDialog {
    Q_OBJECT
public:
    explicit RobotIoTestWindow(QWidget* parent = nullptr);
    ~RobotIoTestWindow() override;

    RobotIoTestDialog& Logic() { return logic_; }
    QtControlSurface& Surface() { return surface_; }
    QTimer& MainTimer() { return timer_; }
    QTimer& WatchdogTimer() { return watchdogTimer_; }

public slots:
    void ShowAbout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    QLineEdit* AddField(QGridLayout* grid, int row, const QString& label, int id, const QString& unit);
    // The board of the MOX NO field; board 0 while it names none.
    int32_t SelectedBoard() const;

    QtControlSurface surface_;
    RobotIoTestDialog logic_;
    QTimer timer_;
    KtMoxWatchdogAccess watchdogAccess_;
    WatchdogView watchdog_;
    QTimer watchdogTimer_;
    bool initialised_ = false;
};

}  // namespace ktmox::center

// A spin (up-down) control attached to an edit: two arrow buttons that step a
// position and write it into the edit as decimal text; the up and down keys in
// the edit step it too. It is a slider underneath, so the control surface sets
// its range and position like a track bar's.
#pragma once

#include <QAbstractSlider>

class QLineEdit;

namespace ktmox::center {

class UpDownControl : public QAbstractSlider {
    Q_OBJECT
public:
    UpDownControl(QLineEdit* buddy, QWidget* parent);

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Step(int delta);

    QLineEdit* buddy_;
};

}  // namespace ktmox::center

// A push-like check button whose pressed state reads at a glance: checked, it is
// filled with the palette's highlight and captioned in the highlighted text
// colour, whatever the style (most styles draw a checked push button only a shade
// darker than a released one).
#pragma once

#include <QPushButton>

namespace ktmox::center {

class ToggleButton : public QPushButton {
    Q_OBJECT
public:
    ToggleButton(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ktmox::center

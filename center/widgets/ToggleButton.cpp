/*
 * Paints a checked button in steps, bevel, highlight fill, caption and focus frame, each over the
 * one before; an unchecked one is left to QPushButton.
 */
#include "ToggleButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace ktmox::center {

ToggleButton::ToggleButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setCheckable(true);
}

// The style's own button, its face filled inside the frame, then the caption and
// the focus frame as the style composes a push button.
void ToggleButton::paintEvent(QPaintEvent* event) {
    if (!isChecked()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    // Active even when the window is not, so a checked button keeps its full highlight in the
    // background.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    // One pixel more than the style's frame, so the fill leaves the bevel's edge visible: a frame
    // width of 1 insets it by 2 on each side.
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this) + 1;
    painter.fillRect(rect().adjusted(frame, frame, -frame, -frame), palette().color(group, QPalette::Highlight));

    QStyleOptionButton label = option;
    label.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    label.palette.setColor(QPalette::ButtonText, palette().color(group, QPalette::HighlightedText));
    painter.drawControl(QStyle::CE_PushButtonLabel, label);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies only the base part, as the two option types are siblings. The rectangle is set
        // afterwards because this copy overwrites it.
        focus.QStyleOption::operator=(option);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

}  // namespace ktmox::center

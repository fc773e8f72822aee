// Small builders for the controls of the PIO, PWM/ENC and Int/Timer dialogs:
// every control carries its decimal id as objectName.
#pragma once

#include <QAbstractButton>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QRegularExpressionValidator>
#include <QString>

#include "ClientRect.h"

namespace ktmox::center {

inline QString IdName(int id) { return QString::number(id); }

// A push button: Enter while it has the focus clicks it, as on the platform's
// dialogs; from anywhere else Enter is the dialog's OK.
inline QPushButton* MakePushButton(QWidget* parent, const QString& caption, int id) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(IdName(id));
    button->setAutoDefault(true);
    return button;
}

// A push-like check box: a toggle button that shows pressed while checked. It is
// not a push button to the dialog, so Enter on it is still the dialog's OK.
inline QPushButton* MakePushLikeCheck(QWidget* parent, const QString& caption, int id) {
    QPushButton* button = MakePushButton(parent, caption, id);
    button->setCheckable(true);
    button->setAutoDefault(false);
    return button;
}

inline QLineEdit* MakeEdit(QWidget* parent, int id, bool readOnly = false) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(IdName(id));
    edit->setReadOnly(readOnly);
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

inline void DigitsOnly(QLineEdit* edit) {
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}

// Focus moving to another control of the window, not a message box or another
// window taking it for a while: only the first is an edit being left.
inline bool FocusLeavesWithinWindow(const QEvent* event) {
    const auto reason = static_cast<const QFocusEvent*>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

inline ClientRect ToClientRect(const QRect& rect) {
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

// QRect for a rectangle whose right and bottom lie outside it.
inline QRect ToQRect(const ClientRect& rect) { return {rect.left, rect.top, rect.Width(), rect.Height()}; }

// A widget's rectangle in the client coordinates of `dialog`.
inline ClientRect ClientRectOf(const QWidget* widget, const QWidget* dialog) {
    return ToClientRect(QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size()));
}

}  // namespace ktmox::center

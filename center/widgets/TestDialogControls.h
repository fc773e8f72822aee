// Small builders for the controls of the control center's dialogs: every control
// carries its decimal id as objectName.
#pragma once

#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QRegularExpressionValidator>
#include <QString>

#include "ClientRect.h"
#include "ToggleButton.h"

namespace ktmox::center {

inline QString IdName(int id) { return QString::number(id); }

// The dialog's fixed-pitch font, which its children take over.
inline void UseDialogFont(QWidget* dialog, const QString& family, int points) {
    QFont font(family, points);
    font.setStyleHint(QFont::TypeWriter);
    dialog->setFont(font);
}

// A push button: Enter while it has the focus clicks it, as on the platform's
// dialogs; from anywhere else Enter is the dialog's OK.
inline QPushButton* MakePushButton(QWidget* parent, const QString& caption, int id) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(IdName(id));
    button->setAutoDefault(true);
    return button;
}

// A push-like check box: a toggle button that shows pressed, and highlighted,
// while checked. It is not a push button to the dialog, so Enter on it is still
// the dialog's OK.
inline QPushButton* MakePushLikeCheck(QWidget* parent, const QString& caption, int id) {
    auto* button = new ToggleButton(caption, parent);
    button->setObjectName(IdName(id));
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

// Letters typed into the edit come out in upper case; the cursor stays where it was.
inline void UpperCase(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
        if (text == text.toUpper()) return;
        const int cursor = edit->cursorPosition();
        edit->setText(text.toUpper());
        edit->setCursorPosition(cursor);
    });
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

#include "QtControlSurface.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include "ProgramInfo.h"
#include "TitledMessageBox.h"

namespace ktmox::center {

namespace {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

// Depth-first over the dialog's own widgets; child windows are other dialogs.
QWidget* FindControl(QWidget* parent, const QString& name) {
    // children() also holds layouts and other non-widgets, for which the cast gives null. If
    // several widgets share a name, the first one met wins.
    for (QObject* object : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget == nullptr || widget->isWindow()) continue;
        if (widget->objectName() == name) return widget;
        if (QWidget* found = FindControl(widget, name)) return found;
    }
    return nullptr;
}

}  // namespace

// Stores the pointer without searching, so a window can construct its surface before it has any
// controls. The dialog is not owned and must outlive the surface.
QtControlSurface::QtControlSurface(QWidget* dialog) : dialog_(dialog) {}

// A cached entry turns null when its widget is destroyed, and the search then runs afresh. Misses
// are not cached, so a control created after a failed lookup is found the next time. The dialog
// itself is never a result, as the search covers its descendants.
QWidget* QtControlSurface::Find(int id) const {
    auto it = cache_.find(id);
    if (it != cache_.end() && !it->isNull()) return it->data();
    QWidget* widget = FindControl(dialog_, QString::number(id));
    if (widget != nullptr) cache_.insert(id, widget);
    return widget;
}

// Setters block the control's signals: like the platform's own setters they send
// no notification back to the dialog (a moved track bar is not a scroll).
void QtControlSurface::SetText(int id, const std::string& text) {
    QWidget* widget = Find(id);
    if (widget == nullptr) return;
    // Restores the previous signal state when it goes out of scope, which also covers the early
    // return below.
    QSignalBlocker block(widget);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // A limit bounds what the user types; the program's own text is never cut.
        QString value = ToQt(text);
        // The same text again (a speed readout on every tick) leaves the edit, its
        // cursor and its selection alone.
        if (value == edit->text()) return;
        // QLineEdit cuts text to its maximum length. With a limit of 3, setting "1000" first
        // raises the limit to 4, and it stays there until changed again.
        if (value.size() > edit->maxLength()) edit->setMaxLength(static_cast<int>(value.size()));
        edit->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(ToQt(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(ToQt(text));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (combo->isEditable()) {
            combo->setEditText(ToQt(text));
        } else {
            // findText gives -1 when no entry matches, which leaves the list with nothing
            // selected.
            combo->setCurrentIndex(combo->findText(ToQt(text)));
        }
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(ToQt(text));
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        // Text that is not a number converts to 0, and the spin box then clamps the value to its
        // range.
        spin->setValue(ToQt(text).toInt());
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        plain->setPlainText(ToQt(text));
    } else {
        // A widget of another class keeps the text as its window title, where GetText reads it
        // back.
        widget->setWindowTitle(ToQt(text));
    }
}

// A missing control and an empty one both give an empty string. A spin box's text includes its
// prefix and suffix.
std::string QtControlSurface::GetText(int id) const {
    QWidget* widget = Find(id);
    if (widget == nullptr) return {};
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        text = edit->text();
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        text = combo->currentText();
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        text = group->title();
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
        text = spin->text();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        text = plain->toPlainText();
    } else {
        text = widget->windowTitle();
    }
    return text.toStdString();
}

void QtControlSurface::SetTextLimit(int id, int chars) {
    QWidget* widget = Find(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // Text already longer than the new limit is shortened at once.
        edit->setMaxLength(chars);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit()) {
        // A combo box that is not editable has no line edit and is left alone.
        combo->lineEdit()->setMaxLength(chars);
    }
}

void QtControlSurface::SetChecked(int id, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(Find(id))) {
        QSignalBlocker block(button);
        button->setChecked(checked);
    }
}

bool QtControlSurface::IsChecked(int id) const {
    auto* button = qobject_cast<QAbstractButton*>(Find(id));
    return button != nullptr && button->isChecked();
}

void QtControlSurface::SetEnabled(int id, bool enabled) {
    if (QWidget* widget = Find(id)) widget->setEnabled(enabled);
}

void QtControlSurface::SetVisible(int id, bool visible) {
    if (QWidget* widget = Find(id)) widget->setVisible(visible);
}

void QtControlSurface::SetFocus(int id) {
    QWidget* widget = Find(id);
    if (widget == nullptr) return;
    widget->setFocus(Qt::OtherFocusReason);
    // A refused field gets the focus back with its text selected, ready to be retyped.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

bool QtControlSurface::HasFocus(int id) const {
    QWidget* widget = Find(id);
    // Asks which child holds the focus within its own window, not in the whole application. The
    // answer therefore holds while another window is active, when hasFocus() would say false.
    return widget != nullptr && widget->window()->focusWidget() == widget;
}

void QtControlSurface::SetRange(int id, int minimum, int maximum) {
    QWidget* widget = Find(id);
    if (widget == nullptr) return;
    // A new range can move the value: a slider at 50 given 0 to 10 lands on 10. The blocker keeps
    // that from looking like a user's move.
    QSignalBlocker block(widget);
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
        slider->setRange(minimum, maximum);
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        spin->setRange(minimum, maximum);
    } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        bar->setRange(minimum, maximum);
    }
}

void QtControlSurface::SetTickFrequency(int id, int every) {
    if (auto* slider = qobject_cast<QSlider*>(Find(id))) slider->setTickInterval(every);
}

void QtControlSurface::SetPageStep(int id, int step) {
    if (auto* slider = qobject_cast<QAbstractSlider*>(Find(id))) slider->setPageStep(step);
}

void QtControlSurface::SetLineStep(int id, int step) {
    QWidget* widget = Find(id);
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
        slider->setSingleStep(step);
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        spin->setSingleStep(step);
    }
}

// Set the range first. Sliders and spin boxes clamp to the current range, so 200 on a new slider
// with Qt's default 0 to 99 becomes 99; a progress bar ignores values outside its range.
void QtControlSurface::SetPosition(int id, int position) {
    QWidget* widget = Find(id);
    if (widget == nullptr) return;
    QSignalBlocker block(widget);
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
        slider->setValue(position);
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        spin->setValue(position);
    } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        bar->setValue(position);
    }
}

int QtControlSurface::GetPosition(int id) const {
    QWidget* widget = Find(id);
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) return slider->value();
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) return spin->value();
    if (auto* bar = qobject_cast<QProgressBar*>(widget)) return bar->value();
    // Also the answer for a missing control, so 0 does not prove that a position was read.
    return 0;
}

// An index of -1 clears the selection, and GetSelection returns the same -1 for no selection or no
// such control.
void QtControlSurface::SetSelection(int id, int index) {
    QWidget* widget = Find(id);
    if (widget == nullptr) return;
    QSignalBlocker block(widget);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        combo->setCurrentIndex(index);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        list->setCurrentRow(index);
    }
}

int QtControlSurface::GetSelection(int id) const {
    QWidget* widget = Find(id);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentIndex();
    if (auto* list = qobject_cast<QListWidget*>(widget)) return list->currentRow();
    return -1;
}

void QtControlSurface::Redraw(int id) {
    // Schedules a repaint and returns; several requests before the next paint merge into one.
    if (QWidget* widget = Find(id)) widget->update();
}

namespace {

void RunMessageBox(QMessageBox::Icon icon, const std::string& text, QWidget* owner) {
    QMessageBox box(icon, QString::fromLatin1(kProgramName), ToQt(text), QMessageBox::Ok, owner);
    FitTitle(box);
    box.exec();
    // The box took the activation; its owner gets it back, as an owned box gives it
    // on the platform. Without that (no window manager, or one that leaves it to
    // the program) no window is active after the box, and the focus the dialog
    // gives next (Start Test after a run) reaches no control.
    if (QWidget* window = owner != nullptr ? owner->window() : nullptr; window != nullptr && window->isVisible()) {
        window->activateWindow();
    }
}

}  // namespace

void QtControlSurface::ShowMessage(const std::string& text) { RunMessageBox(QMessageBox::NoIcon, text, dialog_); }

void QtControlSurface::ShowPrompt(const std::string& text) { RunMessageBox(QMessageBox::Warning, text, dialog_); }

void QtControlSurface::Beep() { QApplication::beep(); }

namespace {

// Eats every input event and close request it sees, for any window.
class InputSink : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning true stops delivery. Close and Shortcut are named separately because
        // isInputEvent() does not cover them; paint and timer events pass through.
        return event->isInputEvent() || event->type() == QEvent::Close || event->type() == QEvent::Shortcut;
    }
};

}  // namespace

// The filter sits on the application object, so it sees events for the widgets of all windows. It
// must be in place before processEvents and gone afterwards, or later input would be lost too.
// Timer handlers can run during this call.
void QtControlSurface::DropQueuedInput() {
    InputSink sink;
    qApp->installEventFilter(&sink);
    // Reads what the window system has queued and delivers it, and the posted events.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&sink);
}

}  // namespace ktmox::center

#include "FocusLeave.h"

#include <QFocusEvent>
#include <QWidget>

namespace ktmox::center {

namespace {

bool UserMovedFocus(Qt::FocusReason reason) {
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

class FocusLeaveFilter : public QObject {
public:
    FocusLeaveFilter(QWidget* control, std::function<void()> action)
        : QObject(control), control_(control), action_(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut && UserMovedFocus(static_cast<QFocusEvent*>(event)->reason())) {
            action_();
            // A refused field has been given the focus back with its text selected:
            // the control's own focus-out handling would drop that selection (an edit
            // deselects when the user leaves it), and the control has not been left.
            if (control_->window()->focusWidget() == control_) return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* control_;
    std::function<void()> action_;
};

}  // namespace

void OnFocusLeave(QWidget* control, std::function<void()> action) {
    control->installEventFilter(new FocusLeaveFilter(control, std::move(action)));
}

}  // namespace ktmox::center

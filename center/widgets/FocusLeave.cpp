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
    FocusLeaveFilter(QWidget* control, std::function<void()> action) : QObject(control), action_(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) {
            if (UserMovedFocus(static_cast<QFocusEvent*>(event)->reason())) action_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> action_;
};

}  // namespace

void OnFocusLeave(QWidget* control, std::function<void()> action) {
    control->installEventFilter(new FocusLeaveFilter(control, std::move(action)));
}

}  // namespace ktmox::center

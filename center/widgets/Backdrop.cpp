#include "Backdrop.h"

#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace ktmox::center {

// A member of the widget, not a child object: as a child it would be announced to
// the widget before it is built.
Backdrop::Backdrop(QWidget* widget) : widget_(widget) {
    widget->installEventFilter(this);
    if (QWidget* parent = widget->parentWidget()) parent->installEventFilter(this);
}

void Backdrop::Forget() {
    picture_ = QPixmap();
    widget_->setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (taking_) return;
    taking_ = true;
    QMetaObject::invokeMethod(this, [this] { Take(); }, Qt::QueuedConnection);
}

void Backdrop::Take() {
    taking_ = false;
    QWidget* parent = widget_->parentWidget();
    if (parent == nullptr || !widget_->isVisible()) return;
    const qreal ratio = widget_->devicePixelRatioF();
    QPixmap picture(widget_->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    parent->render(&picture, QPoint(), QRegion(widget_->geometry()), QWidget::DrawWindowBackground);
    picture_ = picture;
    ++generation_;
    widget_->setAttribute(Qt::WA_OpaquePaintEvent);
}

void Backdrop::Paint(QPainter& painter, const QRegion& region) {
    if (picture_.isNull()) return;
    const qreal ratio = picture_.devicePixelRatio();
    // The painter of a paint event is clipped to the event's region already.
    for (const QRect& rect : region) {
        painter.drawPixmap(rect, picture_, QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio));
    }
}

void Backdrop::AfterEvent(const QEvent* event) {
    if ((event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) && !picture_.isNull()) {
        widget_->setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

// Showing the widget, a new place, size or look, or a new size or look of the
// parent (the window's activation may switch its colours) may change what lies
// under it.
bool Backdrop::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
        if (watched == widget_ || watched == widget_->parentWidget()) Forget();
        break;
    default:
        break;
    }
    return false;
}

}  // namespace ktmox::center

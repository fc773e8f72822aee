#include "TrackBar.h"

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace ktmox::center {

namespace {

// Styles draw the handle's outline and shadow a little outside its rectangle.
constexpr int kHandleBleed = 2;

}  // namespace

TrackBar::TrackBar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent), backdrop_(this) {}

bool TrackBar::event(QEvent* event) {
    const bool handled = QSlider::event(event);
    backdrop_.AfterEvent(event);
    return handled;
}

// A style may draw a slider differently the first time it meets its size and
// state: Fusion (Qt 6.4) then draws the tick marks in the groove's fill colour,
// and gets them right from the next drawing on. A slider repainted on every
// position change hides that at once; a track bar that skips repaints and keeps
// pictures would keep it: it repaints itself once more after a new look, and
// draws every picture it keeps twice.
const QPixmap& TrackBar::ShotAt(const QRect& handle, const QStyleOptionSlider& option) {
    for (const Shot& shot : shots_) {
        if (!shot.picture.isNull() && shot.handle == handle) return shot.picture;
    }
    Shot& shot = shots_[static_cast<size_t>(nextShot_)];
    nextShot_ = (nextShot_ + 1) % kShots;
    const qreal ratio = devicePixelRatioF();
    shot.handle = handle;
    shot.picture = QPixmap(size() * ratio);
    shot.picture.setDevicePixelRatio(ratio);
    for (int drawing = 0; drawing < 2; ++drawing) {
        QPainter painter(&shot.picture);
        // What a painter on the widget starts with: styles fill the gaps of a
        // patterned brush (a disabled handle's dither) with the background.
        painter.setPen(palette().color(foregroundRole()));
        painter.setBackground(palette().brush(backgroundRole()));
        painter.setFont(font());
        backdrop_.Paint(painter, QRegion(rect()));
        style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    }
    return shot.picture;
}

// The slider as QSlider paints it, over the picture of what lies under it.
void TrackBar::paintEvent(QPaintEvent* event) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (tickPosition() != NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
    const PaintedLook look{size(), option.state, palette().cacheKey(), style(), devicePixelRatioF(),
                           backdrop_.Generation()};
    const bool newLook = !(look == paintedLook_);
    if (newLook) {
        paintedLook_ = look;
        shots_ = {};
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    }
    QPainter painter(this);
    if (newLook || !backdrop_.Ready()) {
        backdrop_.Paint(painter, event->region());
        style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
        return;
    }
    const QPixmap& shot = ShotAt(style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this), option);
    const qreal ratio = shot.devicePixelRatio();
    for (const QRect& rect : event->region()) {
        painter.drawPixmap(rect, shot, QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio));
    }
}

QRect TrackBar::HandleRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void TrackBar::sliderChange(SliderChange change) {
    if (change != SliderValueChange || !shownHandle_.isValid()) {
        shownHandle_ = HandleRect();
        QSlider::sliderChange(change);
        return;
    }
    const QRect handle = HandleRect();
    if (handle == shownHandle_) return;
    // The groove is filled up to the handle: the whole stretch between the two changes.
    QRect stretch = handle.united(shownHandle_);
    if (orientation() == Qt::Horizontal) {
        stretch.setTop(0);
        stretch.setBottom(height() - 1);
    } else {
        stretch.setLeft(0);
        stretch.setRight(width() - 1);
    }
    shownHandle_ = handle;
    update(stretch.adjusted(-kHandleBleed, -kHandleBleed, kHandleBleed, kHandleBleed));
}

// A new size or look repaints the whole bar anyway; the handle is where it is now.
void TrackBar::resizeEvent(QResizeEvent* event) {
    QSlider::resizeEvent(event);
    shownHandle_ = HandleRect();
}

void TrackBar::changeEvent(QEvent* event) {
    QSlider::changeEvent(event);
    shownHandle_ = QRect();
}

}  // namespace ktmox::center

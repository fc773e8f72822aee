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

// The slider as QSlider paints it, on the picture of what lies under it, with one
// painter. A style may draw a slider differently the first time it meets its
// size and state: Fusion (Qt 6.4) then draws the tick marks in the groove's fill
// colour, and gets them right from the next paint on. A slider repainted on every
// position change hides that at once, a track bar that skips repaints would keep
// it: after such a first paint it paints itself once more.
void TrackBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    backdrop_.Paint(painter, event->region());
    QStyleOptionSlider option;
    initStyleOption(&option);
    const PaintedLook look{size(), option.state, palette().cacheKey()};
    if (!(look == paintedLook_)) {
        paintedLook_ = look;
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    }
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (tickPosition() != NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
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

// A track bar that repaints only when its picture changes. A position that
// moves the handle by less than a pixel (a reading that jitters by a few counts
// on a range of 4096) leaves the screen as it is; one that moves it repaints
// the stretch between the old and the new handle, where the groove's fill and
// the handle changed. It paints opaque over the picture of what lies under it
// (Backdrop), and keeps its pictures at the last few handle places, so that a
// handle that jitters between neighbouring pixels costs a copy, not the style's
// drawing. The position itself is set as on any slider.
#pragma once

#include <QPixmap>
#include <QSlider>
#include <array>
#include <QStyle>
#include <QStyleOptionSlider>

#include "Backdrop.h"

namespace ktmox::center {

class TrackBar : public QSlider {
    Q_OBJECT
public:
    TrackBar(Qt::Orientation orientation, QWidget* parent);

protected:
    bool event(QEvent* event) override;
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The handle's rectangle at the current position, as the style places it.
    QRect HandleRect() const;

    // What the picture depends on besides the position.
    struct PaintedLook {
        QSize size;
        QStyle::State state;
        qint64 palette = 0;
        const QStyle* style = nullptr;
        qreal pixelRatio = 0;
        int backdrop = 0;
        bool operator==(const PaintedLook&) const = default;
    };
    // The whole bar drawn with its handle at one place.
    struct Shot {
        QRect handle;
        QPixmap picture;
    };
    static constexpr int kShots = 3;

    // The kept picture for the handle at `handle`, drawn now if there is none.
    const QPixmap& ShotAt(const QRect& handle, const QStyleOptionSlider& option);

    Backdrop backdrop_;
    PaintedLook paintedLook_;
    std::array<Shot, kShots> shots_;
    int nextShot_ = 0;
    // Where the screen shows the handle once the pending repaints are done.
    QRect shownHandle_;
};

}  // namespace ktmox::center

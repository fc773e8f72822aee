// A track bar that repaints only when its picture changes. A position that
// moves the handle by less than a pixel (a reading that jitters by a few counts
// on a range of 4096) leaves the screen as it is; one that moves it repaints
// the stretch between the old and the new handle, where the groove's fill and
// the handle changed. It paints opaque over the picture of what lies under it
// (Backdrop). The position itself is set as on any slider.
#pragma once

#include <QSlider>
#include <QStyle>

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

    // What the style's drawing depends on besides the position.
    struct PaintedLook {
        QSize size;
        QStyle::State state;
        qint64 palette = 0;
        bool operator==(const PaintedLook&) const = default;
    };

    Backdrop backdrop_;
    PaintedLook paintedLook_;
    // Where the screen shows the handle once the pending repaints are done.
    QRect shownHandle_;
};

}  // namespace ktmox::center

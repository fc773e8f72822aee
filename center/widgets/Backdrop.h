// What a widget's parent paints under the widget (the parent's background and its
// own drawing, none of its other children), kept as a picture. A widget that
// paints this picture first can declare itself opaque: its repaints then no
// longer repaint the parent (and the window's background) under it, and the
// screen shows the same pixels as before.
//
// The picture is taken between paints, never during one (rendering the parent
// inside a paint disturbs the painting under way). Until it is taken, after the
// widget moved, was resized or changed its look, the widget is not opaque and
// the parent paints under it as usual.
#pragma once

#include <QObject>
#include <QPixmap>

class QPainter;
class QRegion;
class QWidget;

namespace ktmox::center {

class Backdrop : public QObject {
public:
    // To be a member of `widget`, built after it.
    explicit Backdrop(QWidget* widget);

    // Whether there is a picture, and the widget paints opaque.
    bool Ready() const { return !picture_.isNull(); }
    // Grows each time a new picture is taken.
    int Generation() const { return generation_; }
    // Paints the picture over `region` of the widget; nothing while there is none.
    void Paint(QPainter& painter, const QRegion& region);
    // To be called by the widget after it has handled an event: some styles clear
    // the opaque-paint attribute as they polish a widget, and it is set again.
    void AfterEvent(const QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Drops the picture and asks for a new one once the painting is done.
    void Forget();
    void Take();

    QWidget* widget_;
    QPixmap picture_;
    int generation_ = 0;
    bool taking_ = false;
};

}  // namespace ktmox::center

// A one-line read-out that a timer rewrites many times a second, built to cost
// little each time: a label of fixed size, as wide as its widest text, so that a
// new text lays out nothing around it; opaque over the picture of what lies
// under it (Backdrop), so that nothing under it is repainted; and its text drawn
// from the font's glyphs, which for numbers needs no text shaping.
#pragma once

#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>

#include "Backdrop.h"

namespace ktmox::center {

class ReadOut : public QLabel {
    Q_OBJECT
public:
    // `widest` are the widest texts it will show; it is made wide enough for each.
    ReadOut(const QString& text, const QStringList& widest, QWidget* parent);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text's glyphs placed on one line from x = 0; false when the font lacks
    // one of them (the label then draws the text as labels do).
    bool LayOut(const QString& text);

    Backdrop backdrop_;
    QRawFont rawFont_;
    QString laidOutText_;
    QGlyphRun glyphs_;
    qreal width_ = 0;
    bool laidOut_ = false;
};

}  // namespace ktmox::center

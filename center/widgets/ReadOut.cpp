/*
 * Draws a right-aligned label from a stored glyph run, so repainting unchanged text needs no new
 * layout. paintEvent has LayOut rebuild the run when the text differs, and changeEvent invalidates
 * it when the font does. Text that LayOut refuses is drawn by the style. The size is fixed from
 * the widest expected texts, so new text does not resize the label.
 */
#include "ReadOut.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

#include "TextRoom.h"

namespace ktmox::center {

ReadOut::ReadOut(const QString& text, const QStringList& widest, QWidget* parent)
    : QLabel(text, parent), backdrop_(this) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    setFixedSize(LabelWidthForTexts(this, widest), sizeHint().height());
}

bool ReadOut::LayOut(const QString& text) {
    if (!rawFont_.isValid()) rawFont_ = QRawFont::fromFont(font());
    const QList<quint32> indexes = rawFont_.glyphIndexesForString(text);
    // Index 0 means the font lacks the character, and a differing count means characters and
    // glyphs do not pair up. Empty text passes with width 0.
    if (indexes.size() != text.size() || indexes.contains(0)) return false;
    const QList<QPointF> advances = rawFont_.advancesForGlyphIndexes(indexes);
    QList<QPointF> positions;
    positions.reserve(indexes.size());
    qreal x = 0;
    // Advances of 7 and 7 put the glyphs at 0 and 7 and give a width of 14.
    for (const QPointF& advance : advances) {
        positions.append(QPointF(x, 0));
        x += advance.x();
    }
    glyphs_.setRawFont(rawFont_);
    glyphs_.setGlyphIndexes(indexes);
    glyphs_.setPositions(positions);
    width_ = x;
    return true;
}

bool ReadOut::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    backdrop_.AfterEvent(event);
    return handled;
}

void ReadOut::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    backdrop_.Paint(painter, event->region());
    // A refused text is tried again at each paint.
    if (laidOutText_ != text() || !laidOut_) {
        laidOutText_ = text();
        laidOut_ = LayOut(laidOutText_);
    }
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    if (!laidOut_) {
        style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(), text(),
                              foregroundRole());
        return;
    }
    // Right-aligned, centred on the line as a label centres its one line.
    const qreal lineHeight = rawFont_.ascent() + rawFont_.descent();
    // With a height of 20, ascent 12 and descent 4, the baseline lies (20 - 16) / 2 + 12 = 14
    // below the top.
    const qreal baseline = room.top() + (room.height() - lineHeight) / 2 + rawFont_.ascent();
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    // QRect::right() is the last pixel inside, hence the + 1.
    painter.drawGlyphRun(QPointF(room.right() + 1 - width_, baseline), glyphs_);
}

void ReadOut::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        rawFont_ = QRawFont();
        laidOut_ = false;
    }
    QLabel::changeEvent(event);
}

}  // namespace ktmox::center

/*
 * Paints a rounded blue tile with white letters at three pixel sizes, so that Qt can pick a
 * fitting picture rather than scale a single one.
 */
#include "AppIcon.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace ktmox::center {

// The icon is built on the first call and kept. That call needs the QGuiApplication to exist
// already, because QPixmap depends on it.
QIcon ApplicationIcon() {
    static const QIcon icon = [] {
        QIcon result;
        for (int size : {16, 32, 48}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(QColor(0, 90, 160));
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
            painter.setPen(Qt::white);
            QFont font(QStringLiteral("Sans Serif"));
            font.setBold(true);
            // Integer arithmetic that comes out even for the three sizes: 16 gives 9, 32 gives 18
            // and 48 gives 27 pixels.
            font.setPixelSize(size * 9 / 16);
            painter.setFont(font);
            painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("IO"));
            // Painting must be finished before the icon takes the pixmap.
            painter.end();
            result.addPixmap(pixmap);
        }
        return result;
    }();
    return icon;
}

}  // namespace ktmox::center

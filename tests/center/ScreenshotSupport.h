// Screenshots of real windows on a virtual X server, saved next to the test
// program, and the check that one shows a real picture rather than a blank.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QWidget>

namespace ktmox::center::test {

// Grabs the window as the X server shows it and saves it as name.png.
inline QImage Screenshot(QWidget* window, const char* name) {
    QImage image = window->screen()->grabWindow(window->winId()).toImage();
    image.save(QStringLiteral(KTMOX_TEST_OUTPUT_DIR "/%1.png").arg(QLatin1String(name)));
    return image;
}

inline int DistinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

inline void ExpectAPicture(const QImage& image, const QWidget* window) {
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), window->width() * 9 / 10);
    EXPECT_GE(image.height(), window->height() * 9 / 10);
    EXPECT_GT(DistinctColours(image), 16) << "the window looks blank";
}

}  // namespace ktmox::center::test

// The main dialog, the A/D D/A dialog and the loop test dialog rendered on a virtual X server: each
// screenshot is saved next to the test program and must show a real picture.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QSlider>

#include "AdDaTestWindow.h"
#include "RobotIoTestWindow.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

// Grabs the window as the X server shows it and saves it as name.png.
QImage Screenshot(QWidget* window, const char* name) {
    QPixmap pixmap = window->screen()->grabWindow(window->winId());
    QImage image = pixmap.toImage();
    image.save(QStringLiteral(KTMOX_TEST_OUTPUT_DIR "/%1.png").arg(QLatin1String(name)));
    return image;
}

int DistinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

void ExpectAPicture(const QImage& image, const QWidget* window) {
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), window->width() * 9 / 10);
    EXPECT_GE(image.height(), window->height() * 9 / 10);
    EXPECT_GT(DistinctColours(image), 16) << "the window looks blank";
}

TEST(Screenshots, MainAdDaAndLoopTestDialogsRender) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    RobotIoTestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    ExpectAPicture(Screenshot(&window, "main-dialog"), &window);

    bool ran = false;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<AdDaTestWindow*>(modal);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        // Some life on screen: channels 1 and 2 looped back at two levels.
        for (int n : {0, 1}) {
            Control<QPushButton>(dialog, kDaChannelIds[n].toggle)->click();
            Control<QPushButton>(dialog, kAdChannelIds[n].toggle)->click();
            Control<QSlider>(dialog, kDaChannelIds[n].slider)->setValue(n == 0 ? 1024 : -1536);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return Text(dialog, kAdChannelIds[1].count) == "-1536"; }, 3000));
        QTest::qWait(200);
        ExpectAPicture(Screenshot(dialog, "adda-dialog"), dialog);
        ran = true;
        dialog->reject();
    });
    Control<QPushButton>(&window, main_ids::kAdDa)->click();
    EXPECT_TRUE(ran);

    ran = false;
    WhenModal([&](QWidget* modal) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(modal));
        QTest::qWait(200);
        ExpectAPicture(Screenshot(modal, "loop-test-dialog"), modal);
        ran = true;
        static_cast<QDialog*>(modal)->reject();
    });
    Control<QPushButton>(&window, main_ids::kSpeed)->click();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace ktmox::center::test

// The main dialog, the A/D D/A dialog and the loop test dialog rendered on a virtual X server: each
// screenshot is saved next to the test program and must show a real picture.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QSlider>

#include "AdDaTestWindow.h"
#include "LoopTestWindow.h"
#include "RobotIoTestWindow.h"
#include "ScreenshotSupport.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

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
        // A run of 1000 A/D readings of channel 1 looped back at mid-scale.
        Control<QLineEdit>(modal, loop_ids::kDigitalData)->setText(QStringLiteral("2048"));
        Control<QPushButton>(modal, loop_ids::kStartTest)->click();
        EXPECT_EQ(Text(modal, loop_ids::kCount), "nCount=1000");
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

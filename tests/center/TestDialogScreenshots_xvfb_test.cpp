// The PIO, PWM/ENC and Int/Timer dialogs rendered on a virtual X server, each
// with some life on it; every screenshot is saved next to the test program and
// must show a real picture.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QRadioButton>
#include <QSlider>
#include <functional>

#include "IntTimerWindow.h"
#include "InterruptMessage.h"
#include "PioTestWindow.h"
#include "PwmEncTestWindow.h"
#include "RobotIoTestWindow.h"
#include "ScreenshotSupport.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

// Opens the dialog from the main dialog, lets `liven` put something on it, and
// takes its screenshot.
void ShootFromMainDialog(int button, const char* name, const std::function<void(QWidget*)>& liven) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    RunFromMainDialog<QDialog>(button, [&](QDialog& dialog, RobotIoTestWindow&) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        liven(&dialog);
        QTest::qWait(300);
        ExpectAPicture(Screenshot(&dialog, name), &dialog);
    });
}

TEST(TestDialogScreenshots, PioDialog) {
    ShootFromMainDialog(main_ids::kPio, "pio-dialog", [](QWidget* dialog) {
        for (int bit : {0, 2, 5, 17, 30}) Control<QRadioButton>(dialog, PioOutputId(bit))->click();
        auto* pio = qobject_cast<PioTestWindow*>(dialog);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pio->Indicator(30)->text() == QStringLiteral("1"); }, 3000));
    });
}

TEST(TestDialogScreenshots, PwmEncDialog) {
    ShootFromMainDialog(main_ids::kPwmEnc, "pwmenc-dialog", [](QWidget* dialog) {
        Control<QSlider>(dialog, pwm_ids::kTrackBarBase + 1)->setValue(200);
        for (int n : {0, 5}) {
            Control<QPushButton>(dialog, enc_ids::kEnableBase + n)->click();
            Control<QPushButton>(dialog, pwm_ids::kEnableBase + n)->click();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return Text(dialog, enc_ids::kCountBase + 5) != QStringLiteral("0"); }, 3000));
    });
}

TEST(TestDialogScreenshots, IntTimerDialog) {
    ShootFromMainDialog(main_ids::kIntTimer, "inttimer-dialog", [](QWidget* dialog) {
        Control<QCheckBox>(dialog, int_ids::kEnableGraph)->click();
        const int counts[] = {10, 25, 49, 3};
        int posted = 0;
        for (int n = 0; n < kExtInputs; ++n) {
            for (int i = 0; i < counts[n]; ++i) {
                QCoreApplication::postEvent(dialog, new InterruptMessageEvent(static_cast<uintptr_t>(n + 1), ++posted));
            }
        }
        auto* window = qobject_cast<IntTimerWindow*>(dialog);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->Logic().IrqCount(3) == 3; }, 3000));
    });
}

}  // namespace
}  // namespace ktmox::center::test

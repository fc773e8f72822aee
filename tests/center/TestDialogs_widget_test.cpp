// The PIO, PWM/ENC and Int/Timer dialogs opened from the main dialog against a
// hosted simulated board, one real interaction each.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QPaintEvent>
#include <QRadioButton>
#include <cstdlib>
#include <functional>

#include "CommandStatus.h"
#include "IntTimerWindow.h"
#include "InterruptMessage.h"
#include "PioTestWindow.h"
#include "PwmEncTestWindow.h"
#include "RobotIoTestWindow.h"
#include "TestDialogControls.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

// Each test opens its dialog through RunFromMainDialog, so its body runs inside the dialog's modal
// event loop, with the main dialog and its timers alive behind it. The bodies find controls by
// numeric id, drive them with clicks, mouse events or posted events, and read the result from the
// widgets or the dialog's logic. Updates that arrive by timer or queued event are awaited with
// WaitFor, which keeps handling events until the condition holds or the timeout passes.
// PaintCounter lets the interrupt test see that a bar was repainted, before the grabbed picture is
// checked pixel by pixel.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) { return QTest::qWaitFor(done, timeoutMs); }

// Counts the paint events of a widget that cover a given rectangle.
class PaintCounter : public QObject {
public:
    // The area is in the widget's own coordinates. Only a raw pointer is kept and the destructor
    // calls through it, so the widget must outlive the counter.
    PaintCounter(QWidget* widget, const QRect& area) : widget_(widget), area_(area) { widget->installEventFilter(this); }
    ~PaintCounter() override { widget_->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && static_cast<QPaintEvent*>(event)->region().intersects(area_)) ++count;
        // False passes the event on to the widget; true would swallow the paint being counted.
        return false;
    }

private:
    QWidget* widget_;
    QRect area_;
};

TEST(TestDialogWidgets, PioOutputBitLoopsBackToItsIndicator) {
    RunFromMainDialog<PioTestWindow>(main_ids::kPio, [](PioTestWindow& dialog, RobotIoTestWindow& main) {
        EXPECT_EQ(main.Logic().TestDialog(TestDialogSlot::Pio), &dialog.Link());
        // These push buttons share one object name, so a lookup by id would return just one of
        // them; findChildren counts them all.
        EXPECT_EQ(dialog.findChildren<QPushButton*>(QStringLiteral("2112")).size(), kPioBits);
        QAbstractButton* indicator = dialog.Indicator(5);
        ASSERT_NE(indicator, nullptr);
        // Check state and caption run opposite ways: a checked indicator reads "0", an unchecked
        // one "1".
        EXPECT_TRUE(indicator->isChecked());
        EXPECT_EQ(indicator->text(), QStringLiteral("0"));
        EXPECT_FALSE(dialog.Indicator(40)->isEnabled());

        auto* box = Control<QRadioButton>(&dialog, PioOutputId(5));
        ASSERT_NE(box, nullptr);
        box->click();
        EXPECT_TRUE(box->isChecked());
        // The main dialog's timer polls the inputs, which read the outputs back.
        EXPECT_TRUE(WaitFor([&] { return indicator->text() == QStringLiteral("1"); }));
        EXPECT_FALSE(indicator->isChecked());

        // The second click must clear the output again, so the box has to act as an independent
        // toggle; an exclusive radio button would stay checked.
        box->click();
        EXPECT_TRUE(WaitFor([&] { return indicator->text() == QStringLiteral("0"); }));
        EXPECT_FALSE(Control<QRadioButton>(&dialog, PioOutputId(40))->isEnabled());
        Control<QPushButton>(&dialog, pio_ids::kClose)->click();
        // The dialog can still be read after Close because its modal run does not return until
        // this step does.
        EXPECT_FALSE(dialog.Logic().PollActive());
    });
}

// PWM channel 2 drives encoder 2 here, so each control is its base id plus 2.
TEST(TestDialogWidgets, StartedPwmChannelMakesItsEncoderCount) {
    RunFromMainDialog<PwmEncTestWindow>(main_ids::kPwmEnc, [](PwmEncTestWindow& dialog, RobotIoTestWindow&) {
        auto* count = Control<QLineEdit>(&dialog, enc_ids::kCountBase + 2);
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->text(), QStringLiteral("0"));
        EXPECT_EQ(Control<QLineEdit>(&dialog, pwm_ids::kDutyBase + 2)->text(), QStringLiteral("50"));
        EXPECT_EQ(Control<QLabel>(&dialog, pwm_ids::kFrequencyBase)->text(), QStringLiteral("156.250Hz"));
        auto* status = Control<QLineEdit>(&dialog, kStatusFieldId);
        EXPECT_FALSE(status->isVisible());

        // A duty just typed is committed when the click on the Enable box takes the focus.
        auto* duty = Control<QLineEdit>(&dialog, pwm_ids::kDutyBase + 2);
        // Only a widget in the active window gets keyboard focus, so the window is activated first
        // and the focus awaited; without it there would be no focus loss to commit the duty.
        dialog.activateWindow();
        duty->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return duty->hasFocus(); }, 2000));
        duty->setText(QStringLiteral("80"));
        // click() triggers the button without moving the focus, so the typed duty is still pending
        // after this line. The mouse click below does move it, and 80 must be committed before the
        // channel starts.
        Control<QPushButton>(&dialog, enc_ids::kEnableBase + 2)->click();
        QTest::mouseClick(Control<QPushButton>(&dialog, pwm_ids::kEnableBase + 2), Qt::LeftButton);
        EXPECT_EQ(dialog.Logic().LastDutySent(2), 80u);
        EXPECT_TRUE(dialog.Logic().PwmRunning(2));
        EXPECT_EQ(status->text().size(), 8);  // the result word after PwmStart
        EXPECT_TRUE(WaitFor([&] { return count->text() != QStringLiteral("0"); }));
        bool ok = false;
        // The count is hexadecimal, so "12" reads as 18. toUInt returns 0 for text it can't parse,
        // and ok tells that from a real zero.
        EXPECT_GT(count->text().toUInt(&ok, 16), 0u);
        EXPECT_TRUE(ok) << count->text().toStdString();

        Control<QPushButton>(&dialog, pwm_ids::kEnableBase + 2)->click();
        Control<QPushButton>(&dialog, enc_ids::kEnableBase + 2)->click();

        // A right-button press in the frame's corner reaches the dialog and shows the status field.
        auto* frame = Control<QWidget>(&dialog, enc_ids::kFrame);
        // The press away from the corner comes first: once the field is visible, it could no
        // longer show that such a press is ignored.
        QTest::mousePress(frame, Qt::RightButton, {}, QPoint(40, 40));
        EXPECT_FALSE(status->isVisible());
        QTest::mousePress(frame, Qt::RightButton, {}, QPoint(3, 3));
        EXPECT_TRUE(status->isVisible());
        dialog.reject();
        EXPECT_FALSE(dialog.Logic().RefreshActive());
    });
}

// Interrupt numbers and bars count from 1 but IrqCount counts from 0, so message 1 belongs to
// BarFrame(1) and IrqCount(0).
TEST(TestDialogWidgets, InterruptEventFillsABar) {
    RunFromMainDialog<IntTimerWindow>(main_ids::kIntTimer, [](IntTimerWindow& dialog, RobotIoTestWindow& main) {
        EXPECT_EQ(dialog.parentWidget(), &main);
        // This driver does not serve notification requests: the box unchecks itself.
        auto* message = Control<QCheckBox>(&dialog, int_ids::kEnableMessage);
        message->click();
        EXPECT_FALSE(message->isChecked());
        EXPECT_FALSE(Control<QPushButton>(&dialog, int_ids::kTimerButton[0])->isEnabled());

        Control<QCheckBox>(&dialog, int_ids::kEnableGraph)->click();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(50);  // the first paint is done
        PaintCounter barPaints(&dialog, ToQRect(dialog.BarFrame(1)));
        // The event queue takes ownership of posted events, so each is allocated with new. The
        // second argument is the running counter, and the last one, 3, is what the counter field
        // must show.
        for (int i = 1; i <= 3; ++i) QCoreApplication::postEvent(&dialog, new InterruptMessageEvent(1, i));
        EXPECT_TRUE(WaitFor([&] { return dialog.Logic().IrqCount(0) == 3; }));
        // The dialog paints the bar itself, under its frame: a message repaints it there.
        EXPECT_TRUE(WaitFor([&] { return barPaints.count > 0; }));
        EXPECT_EQ(Control<QLineEdit>(&dialog, int_ids::kIntNum)->text(), QStringLiteral("00000001"));
        EXPECT_EQ(Control<QLineEdit>(&dialog, int_ids::kIntCounter)->text(), QStringLiteral("3"));

        const QImage picture = dialog.grab().toImage();
        const ClientRect bar = dialog.BarFrame(1);
        const int step = bar.Height() / kIrqBarSegments;
        // The picture is in device pixels while BarFrame is in logical ones: at a ratio of 2, y =
        // 50 is read from row 100.
        const qreal scale = picture.devicePixelRatio();
        auto pixel = [&](int y) {
            return picture.pixelColor(QPoint(static_cast<int>((bar.left + bar.Width() / 2) * scale),
                                             static_cast<int>(y * scale)));
        };
        // The offscreen backing store may hold fewer bits per colour.
        auto near = [](const QColor& a, const QColor& b) {
            // A channel cut to 5 bits turns 255 into 248, a difference of 7, which still passes.
            return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
                   std::abs(a.blue() - b.blue()) < 8;
        };
        // With a step of 10 this samples 15 above the bottom, the middle of the second segment,
        // which three interrupts must have filled. The next sample, 105 above it, lies in the
        // eleventh and must still be empty.
        EXPECT_TRUE(near(pixel(bar.bottom - step - step / 2), QColor(0, 255, 0)));  // inside segment 2
        EXPECT_TRUE(near(pixel(bar.bottom - 10 * step - step / 2), QColor(Qt::white)));
        Control<QPushButton>(&dialog, int_ids::kClose)->click();
    });
}

}  // namespace
}  // namespace ktmox::center::test

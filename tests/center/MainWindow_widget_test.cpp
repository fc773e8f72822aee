#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMessageBox>
#include <QSlider>

#include "AdDaTestWindow.h"
#include "LoopTestWindow.h"
#include "RobotIoTestWindow.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

using namespace main_ids;

// The host's --simulate board: registers at 0xD100, LCR at 0xD000, IRQ 11, ID 0x0101.
TEST(MainWindow, ShowsTheHostedBoardAndStartsItsTimer) {
    RobotIoTestWindow window;
    window.show();
    EXPECT_EQ(Text(&window, kBaseAdr), "0xD100");
    EXPECT_EQ(Text(&window, kBasePci), "0xD000");
    EXPECT_EQ(Text(&window, kIrq), "11");
    EXPECT_EQ(Text(&window, kMoxNo), "0");
    EXPECT_EQ(Text(&window, kMoxId), "257");
    EXPECT_EQ(Text(&window, kMoxVer), "0001");
    EXPECT_EQ(Text(&window, kStartupMessage), "");
    EXPECT_TRUE(window.MainTimer().isActive());
    EXPECT_EQ(window.MainTimer().interval(), 100);
    EXPECT_EQ(window.MainTimer().objectName(), "10");
    EXPECT_EQ(window.windowTitle(), "Robot IO Test");
}

TEST(MainWindow, EnterInTheBoardNumberSelectsAndDoesNotClose) {
    RobotIoTestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* moxNo = Control<QLineEdit>(&window, kMoxNo);
    auto* moxId = Control<QLineEdit>(&window, kMoxId);
    moxId->setText(QStringLiteral("x"));
    moxNo->setFocus();
    QTest::keyClick(moxNo, Qt::Key_Return);
    EXPECT_EQ(moxId->text(), "257") << "the selection ran";
    EXPECT_TRUE(window.isVisible()) << "Enter did not reach the Close button";

    // On a focused push button Enter is that button's click, not "Close".
    auto* test = Control<QPushButton>(&window, kTest);
    test->setFocus();
    QTest::keyClick(test, Qt::Key_Return);
    EXPECT_EQ(Text(&window, kTestResult), "OK.");
    EXPECT_TRUE(window.isVisible());
}

TEST(MainWindow, RefusedSelectionMessageIsTitledWithTheProgramName) {
    RobotIoTestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* moxNo = Control<QLineEdit>(&window, kMoxNo);
    moxNo->setText(QStringLiteral("7"));
    QString title, text;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    QTest::keyClick(moxNo, Qt::Key_Enter);
    EXPECT_EQ(title, "ktmoxpci-center");
    EXPECT_EQ(text, "Invalid number value.");
}

// Leaving a refused ID for a field that is refused too gives one prompt, and the
// focus goes back to the ID (putting it back is not the user leaving the other).
TEST(MainWindow, LeavingARefusedIdPromptsOnceAndReturnsTheFocus) {
    RobotIoTestWindow window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));  // focus events reach active windows only
    auto* moxNo = Control<QLineEdit>(&window, kMoxNo);
    auto* moxId = Control<QLineEdit>(&window, kMoxId);
    moxId->setText(QStringLiteral("0"));
    moxNo->setText(QStringLiteral("9"));
    moxId->setFocus(Qt::MouseFocusReason);
    QStringList prompts;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        prompts << box->text();
        if (prompts.size() >= 3) {  // end a ping-pong, should there be one
            moxId->setText(QStringLiteral("257"));
            moxNo->setText(QStringLiteral("0"));
        }
        box->accept();
    });
    closer.start(10);
    moxNo->setFocus(Qt::MouseFocusReason);
    QTest::qWait(300);
    closer.stop();
    EXPECT_EQ(prompts, QStringList{QStringLiteral("Invalid id value.")});
    EXPECT_EQ(window.focusWidget(), moxId) << "the focus is back on the refused field";
}

TEST(MainWindow, AboutBoxFromTheWindowMenu) {
    RobotIoTestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QString title;
    bool hasText = false;
    WhenModal([&](QWidget* modal) {
        ASSERT_NE(modal, nullptr);
        title = modal->windowTitle();
        for (QLabel* label : modal->findChildren<QLabel*>()) hasText |= label->text() == "KTMOX Test Center\n Version 1.0";
        Control<QPushButton>(modal, 1)->click();
    });
    QAction* about = nullptr;
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == "&About Torvane...") about = action;
    }
    ASSERT_NE(about, nullptr);
    about->trigger();
    EXPECT_EQ(title, "About Torvane");
    EXPECT_TRUE(hasText);
}

// The main dialog's timer drives the open A/D D/A dialog: an enabled A/D channel
// follows the D/A value of the same channel through the board's loop-back.
TEST(MainWindow, AdDaDialogReadsBackItsOutputOnTimerTicks) {
    RobotIoTestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool ran = false;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<AdDaTestWindow*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(window.Logic().TestDialog(TestDialogSlot::AdDa), &dialog->Link());
        EXPECT_EQ(dialog->windowTitle(), "A/D D/A Test");
        const DaChannelIds& da = kDaChannelIds[2];
        const AdChannelIds& ad = kAdChannelIds[2];
        Control<QPushButton>(dialog, da.toggle)->click();
        Control<QPushButton>(dialog, ad.toggle)->click();
        Control<QSlider>(dialog, da.slider)->setValue(1024);  // as a drag would
        EXPECT_EQ(Text(dialog, da.edit), "1024");
        EXPECT_EQ(Text(dialog, da.volt), "  5.000");
        EXPECT_TRUE(QTest::qWaitFor([&] { return Text(dialog, ad.count) == "1024"; }, 3000));
        EXPECT_EQ(Text(dialog, ad.volt), "  5.000");
        EXPECT_EQ(Control<QSlider>(dialog, ad.slider)->value(), 1024);

        auto* edit = Control<QLineEdit>(dialog, da.edit);
        edit->setFocus();
        edit->setText(QStringLiteral("-1024"));
        Control<QLineEdit>(dialog, kDaChannelIds[3].edit)->setFocus(Qt::TabFocusReason);  // leaving commits it
        EXPECT_EQ(Control<QSlider>(dialog, da.slider)->value(), -1024);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Text(dialog, ad.count) == "-1024"; }, 3000));
        ran = true;
        Control<QPushButton>(dialog, adda_ids::kClose)->click();
    });
    Control<QPushButton>(&window, kAdDa)->click();
    EXPECT_TRUE(ran);
    EXPECT_EQ(window.Logic().TestDialog(TestDialogSlot::AdDa), nullptr);
    Control<QPushButton>(&window, kClose)->click();
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, LoopTestRunsAgainstTheHostedBoard) {
    QString count, err, avg;
    RunFromMainDialog<LoopTestWindow>(kSpeed, [&](LoopTestWindow& dialog, RobotIoTestWindow&) {
        EXPECT_EQ(dialog.windowTitle(), "Dialog");
        Control<QLineEdit>(&dialog, loop_ids::kDigitalData)->setText(QStringLiteral("2048"));
        Control<QLineEdit>(&dialog, loop_ids::kTestLoop)->setText(QStringLiteral("200"));
        Control<QPushButton>(&dialog, loop_ids::kStartTest)->click();
        count = Text(&dialog, loop_ids::kCount);
        err = Text(&dialog, loop_ids::kError);
        avg = Text(&dialog, loop_ids::kResult);
        EXPECT_FALSE(Control<QPushButton>(&dialog, loop_ids::kStartTest)->isChecked());
        EXPECT_TRUE(Text(&dialog, loop_ids::kTime).endsWith("ms"));
    });
    EXPECT_EQ(count, "nCount=200");
    EXPECT_EQ(err, "err=0");
    EXPECT_EQ(avg, "avg=0.000000");
}

// A box with a short text is still as wide as its title: the title shows whole.
TEST(MainWindow, MessageBoxTitlesShowWhole) {
    RobotIoTestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    BoxAnswerer boxes;
    QLineEdit* number = Control<QLineEdit>(&window, kMoxNo);
    number->setFocus();
    number->selectAll();
    QTest::keyClicks(number, QStringLiteral("4"));
    QTest::keyClick(number, Qt::Key_Return);
    ASSERT_EQ(boxes.Said(), "Invalid number value.");
    EXPECT_EQ(boxes.titleFits, QList<bool>{true});
}

// After a run the keyboard is back on "Start Test", so Space runs it again.
TEST(MainWindow, LoopTestGivesStartTestTheFocusAfterARun) {
    QWidget* focused = nullptr;
    QPushButton* start = nullptr;
    RunFromMainDialog<LoopTestWindow>(kSpeed, [&](LoopTestWindow& dialog, RobotIoTestWindow&) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        Control<QLineEdit>(&dialog, loop_ids::kDigitalData)->setText(QStringLiteral("2048"));
        Control<QLineEdit>(&dialog, loop_ids::kTestLoop)->setText(QStringLiteral("50"));
        start = Control<QPushButton>(&dialog, loop_ids::kStartTest);
        QTest::mouseClick(start, Qt::LeftButton);
        QTest::qWait(100);
        EXPECT_EQ(Text(&dialog, loop_ids::kCount), "nCount=50");
        focused = QApplication::focusWidget();
    });
    EXPECT_EQ(focused, start) << (focused != nullptr ? focused->objectName().toStdString() : "no focus");
}

// Clicks on the disabled "Start Test" while a run holds the window are queued
// until it ends; they are dropped then rather than each starting another run.
class ClickingDuringRun : public LoopTestPlatform {
public:
    void RaisePriority() override { ++runs; }
    void NormalPriority() override {}
    // The user clicks during the pause before the loop and during the loop, and
    // hits space: it all waits in the window's queue.
    void SleepMs(int) override { ClickStart(2); }
    int64_t CounterFrequency() override { return 1000; }
    int64_t Counter() override {
        if (counter == 0) ClickStart(1);
        return ++counter;
    }
    QWidget* dialog = nullptr;
    int runs = 0;
    int64_t counter = 0;

private:
    void ClickStart(int clicks) {
        if (runs > 1) return;
        QPushButton* start = Control<QPushButton>(dialog, loop_ids::kStartTest);
        const QPointF at = start->mapTo(dialog, start->rect().center());
        for (int i = 0; i < clicks; ++i) {
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
                QCoreApplication::postEvent(dialog->windowHandle(),
                                            new QMouseEvent(type, at, dialog->mapToGlobal(at), Qt::LeftButton, held, {}));
            }
        }
        QCoreApplication::postEvent(dialog->windowHandle(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, {}, " "));
    }
};

TEST(MainWindow, LoopTestDropsClicksQueuedDuringARun) {
    ClickingDuringRun platform;
    LoopTestWindow dialog(nullptr, platform);
    platform.dialog = &dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Control<QLineEdit>(&dialog, loop_ids::kTestLoop)->setText(QStringLiteral("10"));
    Control<QComboBox>(&dialog, loop_ids::kTestItem)->setCurrentIndex(kItemDaWrite);
    QTest::mouseClick(Control<QPushButton>(&dialog, loop_ids::kStartTest), Qt::LeftButton);
    QTest::qWait(200);
    EXPECT_EQ(platform.runs, 1);
    EXPECT_EQ(Text(&dialog, loop_ids::kCount), "nCount=10");
    auto* start = Control<QPushButton>(&dialog, loop_ids::kStartTest);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(start->isChecked());
    // Input after the run is the user's again.
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(platform.runs, 2);
    dialog.reject();
}

// A refused field gives the data exchange's prompt, with the exclamation icon; a
// TestLoop past 32 bits is out of range like any other too large a count.
TEST(MainWindow, LoopTestPromptsForATestLoopOutOfRange) {
    QString time;
    BoxAnswerer boxes;
    RunFromMainDialog<LoopTestWindow>(kSpeed, [&](LoopTestWindow& dialog, RobotIoTestWindow&) {
        Control<QLineEdit>(&dialog, loop_ids::kTestLoop)->setText(QStringLiteral("9999999999"));
        Control<QPushButton>(&dialog, loop_ids::kStartTest)->click();
        time = Text(&dialog, loop_ids::kTime);
    });
    EXPECT_EQ(boxes.Said(), "Please enter an integer between 0 and 100000000.");
    EXPECT_EQ(boxes.icons, QList<QMessageBox::Icon>{QMessageBox::Warning});
    EXPECT_EQ(time, "0.#");
}

// Enter on a focused push button clicks that button, as on the platform's dialogs;
// Enter in a field is the dialog's OK.
TEST(MainWindow, EnterOnAFocusedButtonOfATestDialogClicksIt) {
    bool stayedOpen = false, closedByEnter = false;
    RunFromMainDialog<LoopTestWindow>(kSpeed, [&](LoopTestWindow& dialog, RobotIoTestWindow&) {
        auto* clear = Control<QPushButton>(&dialog, loop_ids::kClearIntFlag);
        clear->setFocus();
        bool clicked = false;
        QObject::connect(clear, &QPushButton::clicked, [&] { clicked = true; });
        QTest::keyClick(clear, Qt::Key_Return);
        stayedOpen = clicked && dialog.isVisible();
        QLineEdit* data = Control<QLineEdit>(&dialog, loop_ids::kDigitalData);
        data->setFocus();
        QTest::keyClick(data, Qt::Key_Return);
        closedByEnter = !dialog.isVisible();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(closedByEnter);
}

}  // namespace
}  // namespace ktmox::center::test

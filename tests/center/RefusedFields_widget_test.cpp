// A field refused as the user leaves it: one prompt, then the focus is back in
// that field with its text selected, ready to be typed over; in every dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdDaTestWindow.h"
#include "IntTimerWindow.h"
#include "LoopTestWindow.h"
#include "PwmEncTestWindow.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

enum class Leave { ByMouse, ByTab };

struct RefusedField {
    int field;
    const char* text;
    int leaveTo;  // the control clicked to leave it (unused for Tab)
    Leave leave;
    const char* prompt;
};

// Types `text` into the field as the user would, leaves it, answers each box that
// comes up and checks where the focus and the selection end; then puts the field's
// good text back.
void ExpectRefusedAndSelected(QWidget& dialog, const RefusedField& c) {
    SCOPED_TRACE("field " + std::to_string(c.field) + " with \"" + c.text + "\"");
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* field = Control<QLineEdit>(&dialog, c.field);
    ASSERT_NE(field, nullptr);
    BoxAnswerer prompts;
    const QString good = field->text();

    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromLatin1(c.text));
    if (c.leave == Leave::ByTab) {
        QTest::keyClick(field, Qt::Key_Tab);
    } else {
        QTest::mouseClick(Control(&dialog, c.leaveTo), Qt::LeftButton);
    }
    QTest::qWait(200);  // a second prompt, were there one, has come up by now

    EXPECT_EQ(prompts.Said(), c.prompt);
    EXPECT_EQ(dialog.focusWidget(), field) << "the focus is back in the refused field";
    EXPECT_EQ(field->selectedText().toStdString(), c.text) << "its whole text is selected";
    field->setText(good);  // so that leaving it for the next case passes
}

template <class Window>
void ExpectInDialog(int button, const std::vector<RefusedField>& cases, void (*prepare)(Window&) = nullptr) {
    RunFromMainDialog<Window>(button, [&](Window& dialog, RobotIoTestWindow&) {
        if (prepare != nullptr) prepare(dialog);
        for (const RefusedField& c : cases) ExpectRefusedAndSelected(dialog, c);
    });
}

constexpr const char* kRangeDuty = "Please enter an integer between 0 and 100.";
constexpr const char* kRangeDivisor = "Please enter an integer between 0 and 255.";
constexpr const char* kRangeDa = "Please enter an integer between -2048 and 2047.";

TEST(RefusedFields, PwmEncDutyAndDivisor) {
    using namespace pwm_ids;
    ExpectInDialog<PwmEncTestWindow>(main_ids::kPwmEnc, {
        {kDutyBase + 2, "150", kDutyBase + 5, Leave::ByMouse, kRangeDuty},
        {kDutyBase + 2, "150", 0, Leave::ByTab, kRangeDuty},
        {kDutyBase + 7, "", kDivisorBase, Leave::ByMouse, "Please enter a positive integer."},
        {kDivisorBase + 1, "300", kDutyBase + 5, Leave::ByMouse, kRangeDivisor},
        {kDivisorBase + 1, "300", 0, Leave::ByTab, kRangeDivisor},
    });
}

TEST(RefusedFields, AdDaEdits) {
    ExpectInDialog<AdDaTestWindow>(main_ids::kAdDa, {
        {kDaChannelIds[2].edit, "3000", kDaChannelIds[5].edit, Leave::ByMouse, kRangeDa},
        {kDaChannelIds[2].edit, "-", 0, Leave::ByTab, "Please enter an integer."},
    });
}

// With Auto Da on, a D/A edit cleared or holding a lone "-" is being typed: the
// ramp waits, so no prompt comes up until the user leaves the edit, then one.
TEST(RefusedFields, AutoDaWaitsForTheEditBeingTyped) {
    RunFromMainDialog<AdDaTestWindow>(main_ids::kAdDa, [](AdDaTestWindow& dialog, RobotIoTestWindow&) {
        Control<QPushButton>(&dialog, kDaChannelIds[1].toggle)->click();
        Control<QPushButton>(&dialog, adda_ids::kAutoDa)->click();
        auto* ramped = Control<QLineEdit>(&dialog, kDaChannelIds[1].edit);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ramped->text() != QStringLiteral("0"); }, 3000));

        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* typed = Control<QLineEdit>(&dialog, kDaChannelIds[3].edit);
        QTest::mouseClick(typed, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return typed->hasFocus(); }, 2000));
        BoxAnswerer prompts;
        QTest::keyClick(typed, Qt::Key_End);
        QTest::keyClick(typed, Qt::Key_Backspace);
        QTest::qWait(400);  // four ticks of the main timer
        QTest::keyClick(typed, Qt::Key_Minus);
        QTest::qWait(400);
        EXPECT_EQ(prompts.Said(), "");

        QTest::keyClick(typed, Qt::Key_Tab);
        QTest::qWait(400);
        EXPECT_EQ(prompts.Said(), "Please enter an integer.");
        EXPECT_EQ(dialog.focusWidget(), typed);
        EXPECT_EQ(typed->selectedText(), QStringLiteral("-"));

        QTest::keyClicks(typed, QStringLiteral("-5"));
        QTest::keyClick(typed, Qt::Key_Tab);
        const QString before = ramped->text();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ramped->text() != before; }, 3000)) << "the ramp goes on";
        EXPECT_EQ(prompts.texts.size(), 1);
        EXPECT_EQ(dialog.Logic().daValue[3], -5);
    });
}

TEST(RefusedFields, LoopTestDigitalData) {
    ExpectInDialog<LoopTestWindow>(main_ids::kSpeed, {
        {loop_ids::kDigitalData, "12a", loop_ids::kTestLoop, Leave::ByMouse, "Please enter an integer."},
    });
}

// The timer panel takes no input in the dialog; enabled here, its edits follow the rule too.
TEST(RefusedFields, IntTimerPeriod) {
    ExpectInDialog<IntTimerWindow>(
        main_ids::kIntTimer,
        {{int_ids::kTimerPeriod[0], "70000", int_ids::kTimerPeriod[1], Leave::ByMouse,
          "Please enter an integer between 0 and 65535."}},
        [](IntTimerWindow& dialog) {
            for (int id : int_ids::kTimerPeriod) Control(&dialog, id)->setEnabled(true);
        });
}

TEST(RefusedFields, MainDialogBoardSelection) {
    RobotIoTestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    using namespace main_ids;
    ExpectRefusedAndSelected(window, {kMoxNo, "9", kMoxId, Leave::ByMouse, "Invalid number value."});
    Control<QLineEdit>(&window, kMoxNo)->setText(QStringLiteral("0"));
    ExpectRefusedAndSelected(window, {kMoxId, "0", kMoxVer, Leave::ByMouse, "Invalid id value."});
}

}  // namespace
}  // namespace ktmox::center::test

// The keyboard focus after a loop-test run, on a real X server: "Start Test" has
// it again whichever way the run ended, a message box on the way or not.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "LoopTestWindow.h"
#include "RobotIoTestWindow.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

struct RunCase {
    const char* name;
    const char* data;
    const char* loops;
    const char* said;  // the message boxes on the way
};

class LoopTestFocus : public ::testing::TestWithParam<RunCase> {};

TEST_P(LoopTestFocus, StartTestHasTheFocusAfterTheRun) {
    const RunCase& run = GetParam();
    QWidget* focused = nullptr;
    QPushButton* start = nullptr;
    BoxAnswerer boxes;
    RunFromMainDialog<LoopTestWindow>(main_ids::kSpeed, [&](LoopTestWindow& dialog, RobotIoTestWindow&) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        Control<QLineEdit>(&dialog, loop_ids::kDigitalData)->setText(QString::fromLatin1(run.data));
        Control<QLineEdit>(&dialog, loop_ids::kTestLoop)->setText(QString::fromLatin1(run.loops));
        start = Control<QPushButton>(&dialog, loop_ids::kStartTest);
        QTest::mouseClick(start, Qt::LeftButton);
        // The window system's answer to a box that went away comes in its own time.
        (void)QTest::qWaitFor([&] { return QApplication::focusWidget() == start; }, 3000);
        focused = QApplication::focusWidget();
    });
    EXPECT_EQ(boxes.Said(), run.said);
    EXPECT_EQ(focused, start) << (focused != nullptr ? focused->objectName().toStdString() : "no focus at all");
}

INSTANTIATE_TEST_SUITE_P(Runs, LoopTestFocus,
                         ::testing::Values(RunCase{"Passes", "2048", "50", ""},
                                           // 5000 reads back as its low 12 bits: err=2 at once
                                           RunCase{"StopsAtAReading", "5000", "50", "error.\nabnormal quit @1."},
                                           RunCase{"RefusesAField", "2048", "x", "Please enter a positive integer."}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktmox::center::test

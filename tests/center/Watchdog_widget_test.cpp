// The main dialog's watchdog line against the hosted simulated board: a program
// that armed board 0 and went away leaves it bitten, the line says so, and Clear
// lifts the latch.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "RobotIoTestWindow.h"
#include "WidgetTestSupport.h"
#include "ktmox.h"

namespace ktmox::center::test {
namespace {

using namespace watchdog_ids;

TEST(MainWindowWatchdog, ShowsABiteAndClearsIt) {
    RobotIoTestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(Text(&window, kState), "Watchdog: not armed");
    EXPECT_FALSE(Control<QPushButton>(&window, kClear)->isEnabled());
    EXPECT_TRUE(window.WatchdogTimer().isActive());

    ktmox_dev* owner = nullptr;
    ASSERT_EQ(ktmox_open(nullptr, 10000, &owner), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_watchdog_arm(owner, 0, KTMOX_WATCHDOG_MAX_US, nullptr), KTMOX_SUCCESS);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(&window, kState) == "Watchdog: armed, 10000000 us"; }, 5000));
    ktmox_close(owner);  // its connection closes: the watchdog bites at once
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Text(&window, kState) == "Watchdog: BITTEN (owner disconnected), outputs refused"; }, 5000))
        << Text(&window, kState).toStdString();
    ASSERT_TRUE(Control<QPushButton>(&window, kClear)->isEnabled());

    Control<QPushButton>(&window, kClear)->click();
    EXPECT_EQ(Text(&window, kState), "Watchdog: not armed");
    EXPECT_FALSE(Control<QPushButton>(&window, kClear)->isEnabled());
}

}  // namespace
}  // namespace ktmox::center::test

// The main dialog's watchdog line over a scripted watchdog: the text for each
// state, Clear enabled only while bitten, and a failed clear reported.
#include <gtest/gtest.h>

#include "FakeSurface.h"
#include "WatchdogView.h"

namespace ktmox::center::test {
namespace {

using namespace watchdog_ids;

// Stands in for the board's watchdog: a test sets the public fields, and the view under test reads
// and clears through the two overrides.
class ScriptedWatchdog : public WatchdogAccess {
public:
    bool Read(int32_t board, WatchdogReading& out) override {
        lastBoard = board;
        // The reading is handed over even when the call reports failure, so a view must go by the
        // return value.
        out = reading;
        return readable;
    }
    bool Clear(int32_t board) override {
        lastBoard = board;
        // Only the bitten flag drops; the cause stays Timeout, so a later test step can set the
        // flag again and get the same text.
        if (clearable) reading.bitten = false;
        return clearable;
    }
    WatchdogReading reading;
    bool readable = true;
    bool clearable = true;
    // -1 until a call names a board, so the check for board 2 cannot pass without one.
    int32_t lastBoard = -1;
};

TEST(WatchdogViewTest, EachStateHasItsTextAndClearOnlyWhenBitten) {
    struct Row {
        const char* what;
        WatchdogReading reading;
        bool readable;
        const char* text;
        bool clearEnabled;
    };
    const Row rows[] = {
        {"not armed", {}, true, "Watchdog: not armed", false},
        {"armed", {true, false, 2000, 0, BiteCause::None}, true, "Watchdog: armed, 2000 us", false},
        {"timed out", {false, true, 0, 1, BiteCause::Timeout}, true,
         "Watchdog: BITTEN (not fed in time), outputs refused", true},
        {"owner gone", {false, true, 0, 2, BiteCause::Disconnect}, true,
         "Watchdog: BITTEN (owner disconnected), outputs refused", true},
        {"no host", {}, false, "Watchdog: unknown", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeSurface surface;
        ScriptedWatchdog access;
        access.reading = row.reading;
        // The first and last rows share an empty reading; this flag alone turns "not armed" into
        // "unknown".
        access.readable = row.readable;
        WatchdogView view(surface, access);
        view.Show(2);
        EXPECT_EQ(access.lastBoard, 2);
        EXPECT_EQ(surface.GetText(kState), row.text);
        EXPECT_EQ(surface.controls[kClear].enabled, row.clearEnabled);
    }
}

TEST(WatchdogViewTest, ClearLiftsTheLatchOrSaysItCouldNot) {
    FakeSurface surface;
    ScriptedWatchdog access;
    access.reading = {false, true, 0, 1, BiteCause::Timeout};
    WatchdogView view(surface, access);
    // No Show comes first, so ClearBitten itself has to refresh the text and the button.
    view.ClearBitten(0);
    EXPECT_EQ(surface.GetText(kState), "Watchdog: not armed");
    EXPECT_FALSE(surface.controls[kClear].enabled);

    access.reading.bitten = true;
    access.clearable = false;
    view.ClearBitten(0);
    EXPECT_EQ(surface.GetText(kState), "Watchdog: BITTEN (not fed in time), outputs refused");
    // Both clears share this surface, so exactly one message also proves that the successful clear
    // reported nothing.
    ASSERT_EQ(surface.messages.size(), 1u);
    EXPECT_EQ(surface.messages[0], "The watchdog could not be cleared.");
}

}  // namespace
}  // namespace ktmox::center::test

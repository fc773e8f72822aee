/*
 * Runs the main dialog's logic without a window: a test calls a handler directly and reads texts,
 * text limits, beeps, messages and focus back from a fake surface that the dialog writes to. The
 * board, or its absence, has to be set up before the handler runs, because the handlers put what
 * they find there into the fields. The board selection tests add a second board before the start.
 * The timer tests need no board and register counting stubs in the dialog's slots instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CenterLogicFixture.h"
#include "RobotIoTestDialog.h"

namespace ktmox::center::test {
namespace {

using namespace main_ids;

class MainDialogTest : public CenterLogicTest {
protected:
    // Built on the base fixture's surface before the test body starts a board or none, so what a
    // test sets up shows only through the handlers it calls afterwards.
    RobotIoTestDialog dialog_{surface_, [](int) {}};
};

// Addresses are shown in hexadecimal and the id in decimal: 257 is 0x0101. The limit of 6 just
// fits a text such as 0xD100.
TEST_F(MainDialogTest, BoardInfoOfBoardZero) {
    StartBoard();
    dialog_.OnInitDialog();
    EXPECT_EQ(surface_[kBaseAdr].text, "0xD100");
    EXPECT_EQ(surface_[kBaseAdr].textLimit, 6);
    EXPECT_EQ(surface_[kBasePci].text, "0xD000");
    EXPECT_EQ(surface_[kIrq].text, "11");
    EXPECT_EQ(surface_[kIrq].textLimit, 2);
    EXPECT_EQ(surface_[kMoxNo].text, "0");
    EXPECT_EQ(surface_[kMoxId].text, "257");
    EXPECT_EQ(surface_[kMoxVer].text, "0001");
    EXPECT_EQ(surface_[kStartupMessage].text, "");
}

// The reset answers -1 without a device; that is reported as no board, not taken
// for success (the fields then keep what the dialog put there: 3 in PC_IRQ).
TEST_F(MainDialogTest, NoDeviceReportsBoardNotFound) {
    StartWithoutDevice();
    dialog_.OnInitDialog();
    EXPECT_EQ(surface_[kStartupMessage].text, "PCI board is not found or not installed properly!");
    EXPECT_EQ(surface_[kIrq].text, "3");
    for (int id : {kBaseAdr, kBasePci, kMoxNo, kMoxId, kMoxVer}) EXPECT_EQ(surface_[id].text, "") << id;
}

// The loop counts are checked for their form, not for a value. The plain count must also not be
// zero, while the port count may be.
TEST_F(MainDialogTest, BoardTestShowsOkAndLoopFigures) {
    StartBoard();
    dialog_.RunBoardTest();
    EXPECT_EQ(surface_[kTestResult].text, "OK.");
    EXPECT_EQ(surface_.beeps, 0);
    const std::string plain = surface_[kPlainLoops].text;
    ASSERT_FALSE(plain.empty());
    // find_first_not_of gives npos for an empty text too, so emptiness has to be ruled out
    // separately.
    EXPECT_EQ(plain.find_first_not_of("0123456789"), std::string::npos) << plain;
    EXPECT_NE(plain, "0");
    EXPECT_EQ(surface_[kPortLoops].text.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_FALSE(surface_[kPortLoops].text.empty());
}

// MpuTest answers -1 without a device: a failed test, with the beep.
TEST_F(MainDialogTest, BoardTestWithoutDeviceFails) {
    StartWithoutDevice();
    dialog_.RunBoardTest();
    EXPECT_EQ(surface_[kTestResult].text, "Fail!");
    EXPECT_EQ(surface_.beeps, 1);
}

// A text without a leading 0x or 0X may get one put in front, as D100 becomes 0xD100 and an empty
// text becomes 0x, without a beep. A refused text gives one beep and is replaced by board 0's
// address.
TEST_F(MainDialogTest, BaseAddressTextExaminedAgain) {
    StartBoard();
    struct Case {
        const char* text;
        const char* shown;
        int beeps;
    };
    // The upper bound is inclusive: 0x10000 passes and 0x10001 does not. Value alone does not
    // decide, since 0x0FFFF is refused although it is smaller than 0x10000. A bare 0x is refused
    // when typed, yet it is what an empty text turns into.
    const Case cases[] = {
        {"0x10000", "0x10000", 0}, {"0X1000", "0X1000", 0}, {"", "0x", 0},
        {"D100", "0xD100", 0},     {"  0x10", "0x  0x10", 0},
        {"0x10001", "0xD100", 1},  {"0x0FFFF", "0xD100", 1}, {"0x", "0xD100", 1},
        {"12 ", "0xD100", 1},      {"-2", "0xD100", 1},      {"0xFFFFFFFFFF", "0xD100", 1},
    };
    for (const Case& c : cases) {
        // One surface serves the whole loop, so beeps of an earlier case must not count for this
        // one.
        surface_.beeps = 0;
        surface_[kBaseAdr].text = c.text;
        dialog_.CheckBaseAddressText();
        EXPECT_EQ(surface_[kBaseAdr].text, c.shown) << '"' << c.text << '"';
        EXPECT_EQ(surface_.beeps, c.beeps) << '"' << c.text << '"';
    }
}

class BoardSelectionTest : public MainDialogTest {
protected:
    void SetUp() override {
        // Board 2 has the id 0x0200, which the dialog shows as 512, and interrupt 5. Number 1
        // stays empty, which the refused selections rely on.
        boards_.Place(2, {}, 0x0200, 5, 7);
        StartBoard();
        dialog_.OnInitDialog();
    }
    // The fields a refused selection must leave alone.
    std::vector<std::string> Shown() {
        // The number field must stay last, because the refusal test addresses it as index 3. The
        // id field is left out, as a refused id stays in it as typed.
        return {surface_[kBaseAdr].text, surface_[kBasePci].text, surface_[kIrq].text, surface_[kMoxNo].text};
    }
};

TEST_F(BoardSelectionTest, ById) {
    surface_[kMoxId].text = "512";
    dialog_.SelectBoardById();
    EXPECT_TRUE(surface_.messages.empty());
    EXPECT_EQ(surface_[kBaseAdr].text, "0xD500");
    EXPECT_EQ(surface_[kBasePci].text, "0xD400");
    EXPECT_EQ(surface_[kIrq].text, "5");
    EXPECT_EQ(surface_[kMoxNo].text, "2");
    EXPECT_EQ(surface_[kMoxVer].text, "0001") << "the revision stays board 0's";
}

// The counterpart of ById: the number is typed and the id is filled in from the board found.
TEST_F(BoardSelectionTest, ByNumber) {
    surface_[kMoxNo].text = "2";
    dialog_.SelectBoardByNumber();
    EXPECT_TRUE(surface_.messages.empty());
    EXPECT_EQ(surface_[kBaseAdr].text, "0xD500");
    EXPECT_EQ(surface_[kBasePci].text, "0xD400");
    EXPECT_EQ(surface_[kIrq].text, "5");
    EXPECT_EQ(surface_[kMoxId].text, "512");
}

// Two kinds of refusal: a value that cannot be an id or a number (0, abc, -3; 4, -1), and a valid
// one that no board answers to (id 999, number 1).
TEST_F(BoardSelectionTest, RefusedSelectionsSayWhyAndKeepTheFields) {
    struct Case {
        int field;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {kMoxId, "0", "Invalid id value."},      {kMoxId, "abc", "Invalid id value."},
        {kMoxId, "-3", "Invalid id value."},     {kMoxId, "999", "board not found."},
        {kMoxNo, "4", "Invalid number value."},  {kMoxNo, "-1", "Invalid number value."},
        {kMoxNo, "1", "board not found."},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> before = Shown();
        surface_.messages.clear();
        // Reset to a value that is no field here, so the focus left by the previous case cannot
        // pass for this one's.
        surface_.focus = -1;
        surface_[c.field].text = c.text;
        if (c.field == kMoxId) {
            dialog_.SelectBoardById();
        } else {
            dialog_.SelectBoardByNumber();
        }
        ASSERT_EQ(surface_.messages.size(), 1u) << c.text;
        EXPECT_EQ(surface_.messages[0], c.message) << c.text;
        EXPECT_EQ(surface_.focus, c.field) << c.text;
        std::vector<std::string> after = Shown();
        if (c.field == kMoxNo) after[3] = before[3];  // the field typed into
        EXPECT_EQ(after, before) << c.text;
    }
}

// Stands in for an open test dialog. With order set, several links write their tags into one
// shared list, which shows the sequence of their calls.
struct CountingLink : TestDialogLink {
    bool active = false;
    int calls = 0;
    std::vector<int>* order = nullptr;
    int tag = 0;
    bool PeriodicActive() const override { return active; }
    void Periodic() override {
        ++calls;
        if (order) order->push_back(tag);
    }
};

TEST(MainTimer, CallsTheOpenDialogOnlyWhileItsFlagIsSet) {
    FakeSurface surface;
    RobotIoTestDialog dialog(surface);
    CountingLink adDa;
    dialog.SetTestDialog(TestDialogSlot::AdDa, &adDa);
    dialog.OnMainTimer();
    EXPECT_EQ(adDa.calls, 0) << "not fully open yet";
    adDa.active = true;
    for (int i = 0; i < 10; ++i) dialog.OnMainTimer();
    EXPECT_EQ(adDa.calls, 10);
    adDa.active = false;
    dialog.OnMainTimer();
    EXPECT_EQ(adDa.calls, 10) << "cleared as it closes";
    dialog.SetTestDialog(TestDialogSlot::AdDa, nullptr);
    // Nothing to compare here: the tick only has to get through with the slot empty again.
    dialog.OnMainTimer();
}

TEST(MainTimer, DrivesAdDaPwmEncPioInThatOrderAndNoOthers) {
    FakeSurface surface;
    RobotIoTestDialog dialog(surface);
    std::vector<int> order;
    CountingLink links[kTestDialogSlots];
    // Registered in another order than the expected one, so the order of calls cannot simply
    // follow registration. Speed and IntTimer are active too, yet must not be called.
    const TestDialogSlot slots[] = {TestDialogSlot::Pio, TestDialogSlot::Speed, TestDialogSlot::PwmEnc,
                                    TestDialogSlot::IntTimer, TestDialogSlot::AdDa};
    for (TestDialogSlot slot : slots) {
        CountingLink& link = links[static_cast<int>(slot)];
        link.active = true;
        link.order = &order;
        link.tag = static_cast<int>(slot);
        dialog.SetTestDialog(slot, &link);
    }
    dialog.OnMainTimer();
    EXPECT_EQ(order, (std::vector<int>{static_cast<int>(TestDialogSlot::AdDa), static_cast<int>(TestDialogSlot::PwmEnc),
                                       static_cast<int>(TestDialogSlot::Pio)}));
    dialog.OnDestroy();
    for (TestDialogSlot slot : slots) EXPECT_EQ(dialog.TestDialog(slot), nullptr);
}

}  // namespace
}  // namespace ktmox::center::test

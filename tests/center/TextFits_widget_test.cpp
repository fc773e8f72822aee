// Every text a dialog puts into a control is shown whole: for each control the
// widest texts its logic can set (from the formats and the ranges of the values
// behind them) must fit the room the control gives its text, by the font's metrics.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <string>
#include <vector>

#include "AdDaTestWindow.h"
#include "CommandStatus.h"
#include "IntTimerWindow.h"
#include "LoopTestWindow.h"
#include "PioTestWindow.h"
#include "PwmEncTestWindow.h"
#include "RobotIoTestWindow.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

struct WidestTexts {
    int id;
    std::vector<std::string> texts;
};

// The width a control has for its text, as it lays the text out when painting.
int TextRoom(QWidget* control) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        if (edit->isReadOnly()) option.state |= QStyle::State_ReadOnly;
        QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        room = room.marginsRemoved(edit->textMargins());
        constexpr int kLineEditMargin = 2;  // the edit's own blank on either side
        return room.width() - 2 * kLineEditMargin - 1;  // and the cursor's pixel
    }
    if (auto* label = qobject_cast<QLabel*>(control)) return label->contentsRect().width() - 2 * label->margin();
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = button->rect();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    ADD_FAILURE() << "no text room known for control " << control->objectName().toStdString();
    return 0;
}

// Puts each text into the control the way the logic does and lets the dialog settle.
void ExpectTextsFit(QWidget& dialog, const std::vector<WidestTexts>& table) {
    QtControlSurface surface(&dialog);
    for (const WidestTexts& row : table) {
        QWidget* control = surface.Find(row.id);
        ASSERT_NE(control, nullptr) << "control " << row.id;
        for (const std::string& text : row.texts) {
            surface.SetText(row.id, text);
            QTest::qWait(0);
            const int needed = control->fontMetrics().horizontalAdvance(QString::fromStdString(text));
            EXPECT_LE(needed, TextRoom(control))
                << "control " << row.id << " cuts \"" << text << "\" (" << needed << " px wide)";
        }
    }
}

template <class Window>
void ExpectFitsIn(const std::vector<WidestTexts>& table) {
    Window dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ExpectTextsFit(dialog, table);
    dialog.reject();
}

TEST(TextFits, MainDialog) {
    RobotIoTestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    using namespace main_ids;
    // Base addresses with "0x%04X" or "0x%X" of a 32-bit answer; IRQ and loop figures
    // as unsigned 32-bit decimals; the ID as a signed one.
    ExpectTextsFit(window, {
        {kBaseAdr, {"0xFFFFFFFF", "0x"}},
        {kBasePci, {"0xFFFFFFFF"}},
        {kIrq, {"4294967295"}},
        {kMoxNo, {"3"}},
        {kMoxId, {"-2147483648", "4294967295"}},
        {kMoxVer, {"FFFF"}},
        {kPlainLoops, {"4294967295"}},
        {kPortLoops, {"4294967295"}},
        {kTestResult, {"Fail!", "OK."}},
        {kStartupMessage, {"PCI board is not found or not installed properly!"}},
    });
}

TEST(TextFits, AdDaDialog) {
    std::vector<WidestTexts> table;
    for (int n = 0; n < kAnalogChannels; ++n) {
        table.push_back({kAdChannelIds[n].count, {"-2048", "2047"}});
        table.push_back({kAdChannelIds[n].volt, {"-10.000", "  9.995"}});
        table.push_back({kDaChannelIds[n].volt, {"-10.000", "  9.995"}});
        table.push_back({kDaChannelIds[n].edit, {"-2048"}});
    }
    table.push_back({adda_ids::kStatus, {"AdRead error, ch=16"}});
    ExpectFitsIn<AdDaTestWindow>(table);
}

TEST(TextFits, LoopTestDialog) {
    using namespace loop_ids;
    // The Digital Data edit takes 5 characters (-9999..99999); a run is at most
    // 100000000 iterations, timed here up to 1 ms each; a read that failed is 65535.
    ExpectFitsIn<LoopTestWindow>({
        {kTime, {"100000000.0000ms", "0.#"}},
        {kCount, {"nCount=100000000"}},
        {kError, {"err=3"}},
        {kResult, {"nData=65535, nDaData=-9999", "nData=65535, nDaData=99999", "avg=-20.000000"}},
        {kTestLoop, {"100000000"}},
        {kDigitalData, {"-9999"}},
    });
}

TEST(TextFits, PwmEncDialog) {
    std::vector<WidestTexts> table;
    for (int ch = 0; ch < kPwmChannels; ++ch) table.push_back({pwm_ids::kDutyBase + ch, {"100"}});
    for (int g = 0; g < kPwmGroups; ++g) {
        table.push_back({pwm_ids::kDivisorBase + g, {"255"}});
        table.push_back({pwm_ids::kFrequencyBase + g, {"156.250Hz", "975.610Hz", " 1.000KHz", "40.000KHz"}});
    }
    // Counts are 24-bit hexadecimal; speeds are clamped to 32-bit signed decimals.
    for (int e = 0; e < kEncoders; ++e) table.push_back({enc_ids::kCountBase + e, {"FFFFFF", "-2147483648"}});
    table.push_back({kStatusFieldId, {"ERROR: Set Pwm Clock!", "ERROR: SendCmdData!", "ERROR: EncZPole!", "FFFFFFFF"}});
    PwmEncTestWindow dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QtControlSurface(&dialog).SetVisible(kStatusFieldId, true);  // as the diagnostic mode shows it
    ExpectTextsFit(dialog, table);
    dialog.reject();
}

TEST(TextFits, IntTimerDialog) {
    // The interrupt message's counter is pointer-sized.
    ExpectFitsIn<IntTimerWindow>({
        {int_ids::kIntNum, {"11111111"}},
        {int_ids::kIntCounter, {"-9223372036854775808"}},
        {int_ids::kTimerPeriod[0], {"65535"}},
        {int_ids::kTimerPeriod[1], {"65535"}},
    });
}

TEST(TextFits, PioIndicators) {
    PioTestWindow dialog(nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (int bit : {0, kPioBits - 1}) {
        QAbstractButton* indicator = dialog.Indicator(bit);
        for (const char* caption : {"0", "1"}) {
            EXPECT_LE(indicator->fontMetrics().horizontalAdvance(QLatin1String(caption)), TextRoom(indicator));
        }
    }
    dialog.reject();
}

}  // namespace
}  // namespace ktmox::center::test

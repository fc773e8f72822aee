/*
 * Connects the dialog's controls to the library's interrupt and timer calls and turns incoming
 * interrupt messages into texts and bar graphs. HandleIrqMessage counts a message for its input
 * and requests a redraw, and DrawIrqBar later converts that count into rectangles for its caller
 * to paint. Both pass through WrapIrqCount, which keeps the count within the bar. The timer
 * periods are mirrored between edit and track bar, with timerPeriod as the value both sides
 * update.
 */
#include "IntTimerDialog.h"

#include <cstdio>
#include <string>

#include "../DataExchange.h"
#include "CommandCodes.h"
#include "KtMoxPci.h"

namespace ktmox::center {

namespace {

constexpr int kTimerPage = 100;
constexpr int kTimerLine = 10;
constexpr int kTimerTickEvery = 1000;
constexpr int kTimerPeriodChars = 5;
constexpr int kIntNumDigits = 8;
constexpr int kAllInputs = -1;
constexpr int kOpeningIntMode = 1;

// k counts from 1 at the bottom: with the frame's bottom at 100 and a step of 2, segment 1 spans
// 98..100 and segment 3 spans 94..96.
ClientRect Segment(const ClientRect& frame, int step, int k) {
    return {frame.left, frame.bottom - k * step, frame.right, frame.bottom - (k - 1) * step};
}

}  // namespace

std::string IrqCounterText(intptr_t l) { return std::to_string(static_cast<long long>(l)); }

IntTimerDialog::IntTimerDialog(ControlSurface& surface) : surface_(surface) {}

void IntTimerDialog::Open() {
    for (int i = 0; i < kTimers; ++i) {
        surface_.SetText(int_ids::kTimerPeriod[i], std::to_string(timerPeriod[i]));
    }
    surface_.SetChecked(int_ids::kEnableGraph, graphEnabled != 0);

    for (int i = 0; i < kTimers; ++i) {
        const int bar = int_ids::kTimerTrackBar[i];
        surface_.SetRange(bar, 0, kTimerPeriodMax);
        surface_.SetPageStep(bar, kTimerPage);
        surface_.SetLineStep(bar, kTimerLine);
        surface_.SetPosition(bar, kTimerPeriodDefault);
        surface_.SetTickFrequency(bar, kTimerTickEvery);
        surface_.SetTextLimit(int_ids::kTimerPeriod[i], kTimerPeriodChars);
        timerRunning[i] = 0;
    }
    irqCount.fill(0);
    extEnabled.fill(0);
    messageEnabled = 0;
    graphEnabled = 0;
    // The board is switched off input by input to match the flags cleared above.
    for (int n = 0; n < kExtInputs; ++n) IntDisable(n);
    EnableIntMsg(0);
    // Mode 1 for all inputs at once: the library takes single inputs only and
    // refuses this without sending anything, so the inputs keep their mode.
    IntMode(kAllInputs, kOpeningIntMode);
}

void IntTimerDialog::ToggleExtInput(int n) {
    if (n < 0 || n >= kExtInputs) return;
    extEnabled[n] ^= 1;
    if (extEnabled[n]) {
        IntEnable(n);
    } else {
        IntDisable(n);
    }
}

void IntTimerDialog::ToggleIntMessages(uintptr_t window, uint32_t message) {
    if (!messageEnabled) {
        // For these calls 0 means success. The window is registered first, and if that fails
        // messages are not switched on; the box is then unchecked and messageEnabled stays 0, so
        // the next click tries again.
        if (SetWndMsg(window, message) != 0 || EnableIntMsg(1) != 0) {
            surface_.SetChecked(int_ids::kEnableMessage, false);
            return;
        }
        messageEnabled = 1;
        SendCmdEx(0, 0, cmd::kIntClearFlag);
        return;
    }
    if (EnableIntMsg(0) != 0) {
        // Switching off failed, so the check mark is put back and messageEnabled stays 1.
        surface_.SetChecked(int_ids::kEnableMessage, true);
        return;
    }
    messageEnabled = 0;
}

void IntTimerDialog::ToggleGraph() { graphEnabled ^= 1; }

void IntTimerDialog::ToggleEdge(int n) {
    if (n < 0 || n >= kExtInputs) return;
    SendCmdDWDataEx(0, n, cmd::kIntEdge, surface_.IsChecked(int_ids::kEdgeBase + n) ? 1 : 0);
}

void IntTimerDialog::TogglePole(int n) {
    if (n < 0 || n >= kExtInputs) return;
    SendCmdDWDataEx(0, n, cmd::kIntPolarity, surface_.IsChecked(int_ids::kPoleBase + n) ? 1 : 0);
}

void IntTimerDialog::HandleIrqMessage(uintptr_t w, intptr_t l) {
    SendCmdEx(0, 0, cmd::kIntClearFlag);

    char digits[kIntNumDigits + 1];
    for (int bit = 0; bit < kIntNumDigits; ++bit) {
        // The highest of the eight bits comes first, so w = 5 shows as 00000101; bits above the
        // low eight are not shown.
        digits[bit] = ((w >> (kIntNumDigits - 1 - bit)) & 1) ? '1' : '0';
    }
    digits[kIntNumDigits] = '\0';
    surface_.SetText(int_ids::kIntNum, digits);
    surface_.SetText(int_ids::kIntCounter, IrqCounterText(l));

    // Here w is taken as an input number, not as bits: 1..4 select a bar, and other values only
    // update the texts.
    if (graphEnabled && w >= 1 && w <= kExtInputs) {
        const int n = static_cast<int>(w);
        ++irqCount[n - 1];
        // The count wraps as the bar is drawn; the widget repaints the bar from it.
        WrapIrqCount(n);
        surface_.Redraw(int_ids::kBarFrameBase + n - 1);
    }
}

int32_t IntTimerDialog::WrapIrqCount(int n) {
    int32_t& count = irqCount[n - 1];
    // A count of 49 is a full bar and stays; the next interrupt makes it 50, which restarts it at
    // 0.
    if (count > kIrqBarSegments || count < 0) count = 0;
    return count;
}

std::vector<IrqBarRect> IntTimerDialog::DrawIrqBar(int n, bool full, const ClientRect& frame) {
    std::vector<IrqBarRect> drawn;
    if (n < 1 || n > kExtInputs) return drawn;
    const int c = WrapIrqCount(n);

    // The integer division leaves its remainder at the top: a frame 100 high gives a step of 2, so
    // the bar uses the lower 98 pixels. A frame lower than 49 pixels gives a step of 0 and empty
    // rectangles.
    const int step = frame.Height() / kIrqBarSegments;
    const int barTop = frame.bottom - kIrqBarSegments * step;
    // A full draw gives c green segments and one white rest. Otherwise only the newest segment is
    // returned, which relies on the earlier ones still being on the screen; a count of 0 blanks
    // the whole bar.
    if (full) {
        for (int k = 1; k <= c; ++k) drawn.push_back({Segment(frame, step, k), true});
        drawn.push_back({{frame.left, barTop, frame.right, frame.bottom - c * step}, false});
    } else if (c > 0) {
        drawn.push_back({Segment(frame, step, c), true});
    } else {
        drawn.push_back({{frame.left, barTop, frame.right, frame.bottom}, false});
    }
    return drawn;
}

bool IntTimerDialog::Validate() {
    for (int i = 0; i < kTimers; ++i) {
        // The first refused field ends the exchange, with its prompt already shown; periods read
        // before it are kept, and graphEnabled is not updated.
        if (!ExchangeIntInRange(surface_, int_ids::kTimerPeriod[i], timerPeriod[i], 0, kTimerPeriodFieldMax)) {
            return false;
        }
    }
    graphEnabled = surface_.IsChecked(int_ids::kEnableGraph) ? 1 : 0;
    return true;
}

void IntTimerDialog::PeriodFromTrackBar(int i) {
    if (i < 0 || i >= kTimers) return;
    const int position = surface_.GetPosition(int_ids::kTimerTrackBar[i]);
    if (timerPeriod[i] == position) return;
    timerPeriod[i] = position;
    surface_.SetText(int_ids::kTimerPeriod[i], std::to_string(position));
}

void IntTimerDialog::PeriodFromEdit(int i) {
    if (i < 0 || i >= kTimers) return;
    // Both period fields are checked, so a bad text in the other edit also keeps this track bar
    // from moving.
    if (!Validate()) return;
    surface_.SetPosition(int_ids::kTimerTrackBar[i], timerPeriod[i]);
}

void IntTimerDialog::ToggleTimer(int i) {
    if (i < 0 || i >= kTimers) return;
    timerRunning[i] ^= 1;
    // Both controls are locked while the timer runs, so the user cannot edit a period that was
    // already passed to StartTimer.
    const bool editable = timerRunning[i] == 0;
    surface_.SetEnabled(int_ids::kTimerTrackBar[i], editable);
    surface_.SetEnabled(int_ids::kTimerPeriod[i], editable);
    if (timerRunning[i]) {
        SendCmdEx(0, 0, cmd::kIntClearFlag);
        // The mask keeps the low 16 bits; the field's range of 0..65535 passes through unchanged.
        StartTimer(i, timerPeriod[i] & 0xFFFF);
    } else {
        StopTimer(i);
    }
}

}  // namespace ktmox::center

// The Int/Timer dialog's logic: the four external interrupt inputs, interrupt
// messages to the dialog's window with their bar graphs, and the (inert) timers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../ControlSurface.h"
#include "ClientRect.h"
#include "TestDialogLink.h"

namespace ktmox::center {

inline constexpr int kExtInputs = 4;
inline constexpr int kTimers = 2;
inline constexpr int kIrqBarSegments = 49;
inline constexpr int kTimerPeriodMax = 60000;
inline constexpr int kTimerPeriodFieldMax = 65535;
inline constexpr int kTimerPeriodDefault = 100;

namespace int_ids {
inline constexpr int kExtBase = 1171;
inline constexpr int kBarFrameBase = 1165;  // frame of EXT0; 1164 + n for input number n = 1..4
inline constexpr int kPoleBase = 1268;
inline constexpr int kEdgeBase = 1272;
inline constexpr int kEnableMessage = 1177;
inline constexpr int kEnableGraph = 1178;
inline constexpr int kIntNum = 1176;
inline constexpr int kIntCounter = 1175;
inline constexpr int kIntBufUse = 1179;
inline constexpr int kIrqTest = 3;
inline constexpr int kOk = 1;
inline constexpr int kClose = 2;
inline constexpr int kTimerButton[kTimers] = {1161, 1160};
inline constexpr int kTimerTrackBar[kTimers] = {1158, 1163};
inline constexpr int kTimerPeriod[kTimers] = {1159, 1162};
inline constexpr int kTimerFrame[kTimers] = {1156, 1157};
}  // namespace int_ids

// INTCOUNTER: the message's counter, signed decimal.
std::string IrqCounterText(intptr_t l);

// One rectangle of a bar graph: outlined in the black pen, filled green or
// with the context's default white brush.
struct IrqBarRect {
    ClientRect rect;
    bool green = false;
    bool operator==(const IrqBarRect&) const = default;
};

// The main timer drives nothing here: the link keeps the default answers.
class IntTimerDialog : public TestDialogLink {
public:
    explicit IntTimerDialog(ControlSurface& surface);

    void Open();
    void ToggleExtInput(int n);
    // `window` is the dialog's native window id, `message` the registered interrupt event type.
    void ToggleIntMessages(uintptr_t window, uint32_t message);
    void ToggleGraph();
    void ToggleEdge(int n);
    void TogglePole(int n);
    // The registered interrupt message; the message's answer is always 0.
    void HandleIrqMessage(uintptr_t w, intptr_t l);
    // What drawing bar n (1..4) puts on the screen inside `frame`; an empty list for
    // any other n. Keeps the count in 0..49 as drawing it does.
    std::vector<IrqBarRect> DrawIrqBar(int n, bool full, const ClientRect& frame);

    void PeriodFromTrackBar(int i);
    void PeriodFromEdit(int i);
    void ToggleTimer(int i);
    bool Validate();

    bool MessageEnabled() const { return messageEnabled != 0; }
    bool GraphEnabled() const { return graphEnabled != 0; }
    bool ExtEnabled(int n) const { return extEnabled[n] != 0; }
    int IrqCount(int n) const { return irqCount[n]; }
    int32_t TimerPeriod(int i) const { return timerPeriod[i]; }

private:
    // Bar n's count (1..4), back to 0 once past the last segment or below zero.
    int32_t WrapIrqCount(int n);

    ControlSurface& surface_;

    std::array<int32_t, kTimers> timerPeriod{kTimerPeriodDefault, kTimerPeriodDefault};
    int graphEnabled = 0;
    int messageEnabled = 0;
    std::array<int, kExtInputs> extEnabled{};
    std::array<int, kTimers> timerRunning{};
    std::array<int32_t, kExtInputs> irqCount{};
};

}  // namespace ktmox::center

// The main dialog "Robot IO Test": board information of the machine, reset and test
// of board 0, and the clock of the open test dialog.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "ControlSurface.h"
#include "TestDialogLink.h"

namespace ktmox::center {

namespace main_ids {
inline constexpr int kAdDa = 1247;
inline constexpr int kPwmEnc = 1248;
inline constexpr int kPio = 1249;
inline constexpr int kIntTimer = 1250;
inline constexpr int kSpeed = 1142;
inline constexpr int kBaseAdr = 1147;
inline constexpr int kBasePci = 1148;
inline constexpr int kIrq = 1150;
inline constexpr int kMoxNo = 1149;
inline constexpr int kMoxNoLabel = 1269;
inline constexpr int kMoxId = 1154;
inline constexpr int kMoxVer = 1155;
inline constexpr int kReset = 1001;
inline constexpr int kTest = 1002;
inline constexpr int kPlainLoops = 1151;
inline constexpr int kPortLoops = 1153;
inline constexpr int kTestResult = 1152;
inline constexpr int kStartupMessage = 1340;
inline constexpr int kClose = 2;
}  // namespace main_ids

// Id of the main dialog's 100 ms timer, and its period.
inline constexpr int kMainTimerId = 10;
inline constexpr int kMainTimerPeriodMs = 100;

class RobotIoTestDialog {
public:
    // sleepMs stands in for the platform's Sleep (RunBoardTest waits 100 ms first).
    explicit RobotIoTestDialog(ControlSurface& surface, std::function<void(int)> sleepMs = {});

    // Initialisation after the controls exist: fields into controls, references
    // cleared, ShowBoardInfo. The widget class starts the timer after it.
    void OnInitDialog();
    void ShowBoardInfo();
    void Reset();
    void RunBoardTest();
    void CheckBaseAddressText();
    void SelectBoardById();
    void SelectBoardByNumber();
    void OnMainTimer();
    // Reads the fields back from the controls (irqNumber, 3..15).
    bool ReadFields();

    // Set while a test dialog runs modally, null otherwise.
    void SetTestDialog(TestDialogSlot slot, TestDialogLink* dialog);
    TestDialogLink* TestDialog(TestDialogSlot slot) const;
    // Window destruction: the references are dropped in the order A/D D/A, PWM/ENC,
    // PIO, Speed, Int/Timer; the widget class destroys the objects themselves.
    void OnDestroy();

    int32_t irqNumber = 3;

private:
    ControlSurface& surface_;
    std::function<void(int)> sleepMs_;
    std::array<TestDialogLink*, kTestDialogSlots> testDialogs_{};
};

}  // namespace ktmox::center

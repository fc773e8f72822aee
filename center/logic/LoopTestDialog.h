// "Dialog" (the loop test): one command run a given number of times in a tight
// loop at real-time priority, timed, with an analog loop-back check for A/D reads.
#pragma once

#include <cstdint>
#include <string>

#include "ControlSurface.h"
#include "TestDialogLink.h"

namespace ktmox::center {

namespace loop_ids {
inline constexpr int kTestLoop = 1137;
inline constexpr int kTestItem = 1187;
inline constexpr int kDigitalData = 1135;
inline constexpr int kVolt = 1136;
inline constexpr int kChannel = 1140;
inline constexpr int kStartTest = 1141;
inline constexpr int kTime = 1146;
inline constexpr int kCount = 1147;
inline constexpr int kError = 1151;
inline constexpr int kResult = 1152;
inline constexpr int kGetStatus = 1178;
inline constexpr int kStatus = 1179;
inline constexpr int kClearIntFlag = 1184;
inline constexpr int kAutoAd = 1180;
inline constexpr int kAutoDa = 1181;
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
}  // namespace loop_ids

inline constexpr uint32_t kTestLoopMax = 100000000;
// Entries "0" to "15" of the Channel list; "All Channel" follows them.
inline constexpr int kLoopChannels = 16;
// Characters the edits take.
inline constexpr int kDigitalDataChars = 5;
inline constexpr int kVoltChars = 9;
inline constexpr int kTestLoopChars = 10;

// The result field after a failed run: the code last read and the code written.
std::string FailingPairText(int nData, int nDaData);

// Test items, in the order of the "Test Item" list.
enum LoopTestItem { kItemAdRead = 0, kItemDaWrite = 1, kItemEncRead = 2 };
inline constexpr const char* kLoopTestItemNames[] = {"AD Read", "DA Write", "ENC Read"};

// What a run needs of the system besides the board: priority, a pause and the
// high-resolution counter. Tests replace it.
class LoopTestPlatform {
public:
    virtual ~LoopTestPlatform() = default;
    virtual void RaisePriority() = 0;
    virtual void NormalPriority() = 0;
    virtual void SleepMs(int ms) = 0;
    virtual int64_t CounterFrequency() = 0;
    virtual int64_t Counter() = 0;
};
LoopTestPlatform& SystemLoopTestPlatform();

class LoopTestDialog : public TestDialogLink {
public:
    explicit LoopTestDialog(ControlSurface& surface, LoopTestPlatform& platform = SystemLoopTestPlatform());

    // Fields into the controls, then the dialog's own initialisation.
    void OnInitDialog();
    void OnChannelChanged();
    void OnDigitalDataLeft();
    void RunLoopTest();
    void ClearIntFlag();
    // OK: a good data exchange ends the dialog.
    bool OnOk();

    int channelIndex = 0;
    int32_t digitalData = 0;
    double voltValue = 0.0;
    uint32_t testLoop = 1000;
    int testItem = 0;

private:
    bool ReadFields();
    // 0xFFFF when the read failed, else the raw 12-bit code.
    static uint16_t ReadAdRaw(int channel);

    ControlSurface& surface_;
    LoopTestPlatform& platform_;
};

}  // namespace ktmox::center

/*
 * Repeats one chosen board operation at raised priority, times it and shows the count, error,
 * duration and mean deviation. RunLoopTest does all of this before it returns: it raises the
 * priority, disables the start button, reads the fields, loops, and finally restores button and
 * priority. ReadFields fills the members that steer the loop, so the loop runs only after it
 * succeeds. Priority, sleep and counter come through the platform object, so another
 * implementation can stand in for the system's.
 */
#include "LoopTestDialog.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "CommandCodes.h"
#include "DataExchange.h"
#include "HighResClock.h"
#include "KtMoxPci.h"
#include "ProcessPriority.h"
#include "TextFormat.h"
#include "TextParse.h"

namespace ktmox::center {

using namespace loop_ids;

namespace {

constexpr int kErrNone = 0;
constexpr int kErrDeviation = 2;
constexpr int kErrAdRead = 3;
// In counts: a difference of 20 in either direction still passes, 21 ends the run.
constexpr int kMaxDeviation = 20;
// ReadAdRaw masks its readings to 12 bits, so a real one is at most 0x0FFF and cannot be mistaken
// for this mark.
constexpr uint16_t kReadFailed = 0xFFFF;

class SystemPlatform : public LoopTestPlatform {
public:
    void RaisePriority() override { RaiseToRealTimePriority(); }
    void NormalPriority() override { ReturnToNormalPriority(); }
    void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    int64_t CounterFrequency() override { return SystemHighResClock().Frequency(); }
    int64_t Counter() override { return SystemHighResClock().Now(); }
};

}  // namespace

std::string FailingPairText(int nData, int nDaData) { return Format("nData=%i, nDaData=%i", nData, nDaData); }

LoopTestPlatform& SystemLoopTestPlatform() {
    static SystemPlatform platform;
    return platform;
}

LoopTestDialog::LoopTestDialog(ControlSurface& surface, LoopTestPlatform& platform)
    : surface_(surface), platform_(platform) {}

void LoopTestDialog::OnInitDialog() {
    // The platform's exchange into the controls.
    surface_.SetSelection(kChannel, channelIndex);
    surface_.SetText(kDigitalData, Format("%d", digitalData));
    surface_.SetText(kVolt, Format("%g", voltValue));
    surface_.SetText(kTestLoop, Format("%u", testLoop));
    surface_.SetSelection(kTestItem, testItem);

    // Digital data, voltage and channel start from zero at each opening, while testLoop and
    // testItem keep the values the members held.
    digitalData = 0;
    surface_.SetTextLimit(kDigitalData, kDigitalDataChars);
    surface_.SetText(kDigitalData, "0");
    voltValue = 0.0;
    surface_.SetTextLimit(kVolt, kVoltChars);
    surface_.SetText(kVolt, "0.000");
    channelIndex = 0;
    surface_.SetSelection(kChannel, 0);
    surface_.SetTextLimit(kTestLoop, kTestLoopChars);
}

bool LoopTestDialog::ReadFields() {
    // The members are filled in order and the first refused field stops the exchange, so a false
    // answer can leave the earlier ones new and the later ones old.
    channelIndex = surface_.GetSelection(kChannel);
    if (!ExchangeInt(surface_, kDigitalData, digitalData)) return false;
    if (!ExchangeDouble(surface_, kVolt, voltValue)) return false;
    if (!ExchangeUIntInRange(surface_, kTestLoop, testLoop, 0, kTestLoopMax)) return false;
    testItem = surface_.GetSelection(kTestItem);
    return true;
}

void LoopTestDialog::OnChannelChanged() { channelIndex = surface_.GetSelection(kChannel); }

void LoopTestDialog::OnDigitalDataLeft() {
    if (!ReadFields()) return;
    // The factor is 10 / 2048: 1024 gives 5, shown as 5.000 padded to eight characters.
    voltValue = digitalData * 0.0048828125;
    surface_.SetText(kVolt, Format("%8.3f", voltValue));
}

uint16_t LoopTestDialog::ReadAdRaw(int channel) {
    // The conversion has to be started before its word can be fetched; a 0 from either call counts
    // as a failed read.
    if (SendCmdEx(0, channel, cmd::kAdConvert) == 0) return kReadFailed;
    uint16_t word = 0;
    if (ReadDataEx(0, &word, 1) == 0) return kReadFailed;
    return static_cast<uint16_t>(word & 0x0FFF);
}

void LoopTestDialog::RunLoopTest() {
    const int ch = surface_.GetSelection(kChannel);
    // As unsigned, a negative index becomes a very large number, so one comparison refuses both
    // ends. At this point neither priority nor button has been changed, and only the check mark
    // needs undoing.
    if (static_cast<unsigned>(ch) >= kLoopChannels) {
        surface_.ShowMessage("ch value not correct.");
        surface_.SetChecked(kStartTest, false);
        return;
    }
    // Taken before ReadFields checks the same field; if the exchange refuses, this value is not
    // used.
    const int nDaData = ItemIntOrZero(surface_.GetText(kDigitalData));

    platform_.RaisePriority();
    surface_.SetEnabled(kStartTest, false);
    const int64_t frequency = platform_.CounterFrequency();
    platform_.SleepMs(500);
    // The window took no input since the click: what the user did meanwhile (more
    // clicks on the disabled button among it) would run after the run, each
    // click another full run at real-time priority. It is dropped instead, here
    // before a prompt can take it, and again after the loop.
    surface_.DropQueuedInput();

    if (!ReadFields()) {
        surface_.SetText(kTime, "0.#");
    } else {
        // The output is set once before the clock is read, so this write is not part of the
        // measured time. The A/D item compares its readings with this value.
        SendCmdDataEx(0, ch, cmd::kDaWrite, nDaData);
        const int64_t start = platform_.Counter();

        uint32_t nCount = 0;
        int err = kErrNone;
        int32_t sum = 0;
        uint16_t nData = 0;
        while (nCount < testLoop) {
            // An error is noticed at the top of the next pass, after nCount was raised, so a
            // failure in the very first pass reports nCount=1.
            if (err != kErrNone) break;
            switch (testItem) {
            case kItemAdRead:
                nData = ReadAdRaw(ch);
                if (nData == kReadFailed) {
                    err = kErrAdRead;
                } else if (std::abs(nData - nDaData) > kMaxDeviation) {
                    err = kErrDeviation;
                } else {
                    // The differences keep their sign, so +3 and -3 cancel out in the mean.
                    sum += nData - nDaData;
                }
                break;
            case kItemDaWrite:
                SendCmdDataEx(0, 0, cmd::kDaWrite, nDaData);
                break;
            case kItemEncRead:
                SendCmd(0, cmd::kEncRead);
                break;
            default:
                break;
            }
            ++nCount;
        }

        const int64_t end = platform_.Counter();
        surface_.DropQueuedInput();
        surface_.SetText(kCount, Format("nCount=%i", static_cast<int>(nCount)));
        surface_.SetText(kError, Format("err=%i", err));
        // Ticks divided by ticks per second give seconds: 2500000 ticks at a frequency of
        // 1000000000 show as 2.5000ms.
        surface_.SetText(kTime, Format("%10.4fms", static_cast<double>(end - start) / static_cast<double>(frequency) * 1000.0));
        if (err != kErrNone) {
            surface_.ShowMessage(Format("error.\nabnormal quit @%d.", static_cast<int>(nCount)));
            // nData is the last reading; after a failed read it holds kReadFailed and shows as
            // 65535.
            surface_.SetText(kResult, FailingPairText(nData, nDaData));
        } else {
            // No iteration ran for a loop count of 0: the mean is shown as 0.
            double mean = testLoop == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(testLoop);
            surface_.SetText(kResult, Format("avg=%f", mean));
        }
    }

    // Both branches meet here, so a refused exchange also gives back the button and the normal
    // priority.
    surface_.SetChecked(kStartTest, false);
    surface_.SetEnabled(kStartTest, true);
    surface_.SetFocus(kStartTest);
    platform_.NormalPriority();
}

void LoopTestDialog::ClearIntFlag() { SendCmdEx(0, 0, cmd::kIntClearFlag); }

bool LoopTestDialog::OnOk() { return ReadFields(); }

}  // namespace ktmox::center

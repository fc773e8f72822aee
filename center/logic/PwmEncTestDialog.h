// The PWM/ENC test dialog's logic: the dialog as a whole (opening, closing,
// validation, status field) and its PWM panel; the encoder panel is its own unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../ControlSurface.h"
#include "EncoderPanel.h"
#include "HighResClock.h"
#include "TestDialogLink.h"

namespace ktmox::center {

inline constexpr int kPwmChannels = 16;
inline constexpr int kPwmGroups = 4;
inline constexpr int kPwmChannelsPerGroup = 4;
inline constexpr int kDutyMax = 100;
inline constexpr int kOpeningDuty = 50;

namespace pwm_ids {
inline constexpr int kChannelListBase = 1310;
inline constexpr int kTrackBarBase = 1170;
inline constexpr int kDivisorBase = 1164;
inline constexpr int kFrequencyBase = 1160;
inline constexpr int kDutyBase = 1140;
inline constexpr int kSpinBase = 1120;
inline constexpr int kEnableBase = 1100;
inline constexpr int kClose = 2;
inline constexpr int kOk = 1;
}  // namespace pwm_ids

class PwmEncTestDialog : public TestDialogLink {
public:
    PwmEncTestDialog(ControlSurface& surface, const HighResClock& clock = SystemHighResClock());

    void Open();
    void SelectPwmChannel(int g);
    void OnPwmSliderMoved(int g);
    void CommitDivisorEdit(int g);
    void CommitDutyEdit(int ch);
    void TogglePwmChannel(int ch);
    void ApplyPwmClock(int g);

    // The encoder refresh, the main dialog's timer operation while refreshActive is set.
    void RefreshEncoders();
    bool PeriodicActive() const override { return refreshActive != 0; }
    void Periodic() override { RefreshEncoders(); }
    // Cancel path; always ends the dialog.
    void Cancel();
    // OK path: true when the fields validate and the dialog may end.
    bool Ok();

    // Reads every bound field back in the dialog's order; on the first refusal
    // shows its prompt, puts the focus there and answers false.
    bool Validate();

    EncoderPanel& Encoders() { return encoders_; }
    bool RefreshActive() const { return refreshActive != 0; }
    uint32_t ClockDivisor(int ch) const { return clockDivisor[ch]; }
    uint32_t DutyPercent(int ch) const { return dutyPercent[ch]; }
    uint32_t LastDutySent(int ch) const { return lastDutySent[ch]; }
    uint32_t GroupDivisor(int g) const { return groupDivisor[g]; }
    bool PwmRunning(int ch) const { return pwmRunning[ch] != 0; }

private:
    // The channel selected in group g's list, or -1 when none is valid.
    int SelectedChannel(int g) const;
    void ShowFrequency(int g, uint32_t divisor, std::size_t capacity);
    void LoadBoundFields();

    ControlSurface& surface_;
    EncoderPanel encoders_;

    int refreshActive = 0;
    std::array<uint32_t, kPwmChannels> dutyPercent{};
    std::array<uint32_t, kPwmChannels> lastDutySent{};
    std::array<int, kPwmChannels> pwmRunning{};
    std::array<uint32_t, kPwmChannels> clockDivisor{};
    std::array<uint32_t, kPwmGroups> groupDivisor{};
};

}  // namespace ktmox::center

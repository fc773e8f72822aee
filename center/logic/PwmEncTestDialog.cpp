/*
 * Runs the PWM side of a test dialog with 16 channels in four groups and hands the encoder side to
 * encoders_. Each group has one divisor edit, slider and frequency label, shared by its four
 * channels; clockDivisor remembers the value per channel and groupDivisor holds what the group
 * shows. Slider and edit changes end in ApplyPwmClock, which updates the label and programs the
 * board. Open brings controls, stored values and board to the same start, then sets refreshActive
 * so that the timer can refresh the encoders.
 */
#include "PwmEncTestDialog.h"

#include <string>

#include "../DataExchange.h"
#include "CommandCodes.h"
#include "CommandStatus.h"
#include "KtMoxPci.h"
#include "PwmFrequency.h"

namespace ktmox::center {

namespace {

constexpr int kDivisorChars = 3;  // decimal digits of 255
constexpr int kDutyChars = 3;
constexpr int kTrackBarTickEvery = 32;
constexpr int kTrackBarPage = 16;
constexpr int kTrackBarLine = 1;
constexpr std::size_t kOpeningLabelCapacity = 16;
constexpr std::size_t kLabelCapacity = 32;

// The "D =" fields are read back in this order, which is not the group order.
constexpr int kDivisorValidationOrder[kPwmGroups] = {0, 1, 3, 2};

}  // namespace

PwmEncTestDialog::PwmEncTestDialog(ControlSurface& surface, const HighResClock& clock)
    : surface_(surface), encoders_(surface, clock) {}

void PwmEncTestDialog::LoadBoundFields() {
    for (int ch = 0; ch < kPwmChannels; ++ch) {
        surface_.SetText(pwm_ids::kDutyBase + ch, std::to_string(dutyPercent[ch]));
    }
    for (int g = 0; g < kPwmGroups; ++g) {
        surface_.SetText(pwm_ids::kDivisorBase + g, std::to_string(groupDivisor[g]));
    }
}

void PwmEncTestDialog::Open() {
    LoadBoundFields();

    for (int g = 0; g < kPwmGroups; ++g) {
        const int bar = pwm_ids::kTrackBarBase + g;
        surface_.SetRange(bar, 0, kPwmDivisorMax);
        surface_.SetTickFrequency(bar, kTrackBarTickEvery);
        surface_.SetPageStep(bar, kTrackBarPage);
        surface_.SetLineStep(bar, kTrackBarLine);
        surface_.SetPosition(bar, 0);
        surface_.SetTextLimit(pwm_ids::kDivisorBase + g, kDivisorChars);
        ShowFrequency(g, 0, kOpeningLabelCapacity);
        surface_.SetSelection(pwm_ids::kChannelListBase + g, 0);
    }

    for (int ch = 0; ch < kPwmChannels; ++ch) {
        clockDivisor[ch] = 0;
        pwmRunning[ch] = 0;
        surface_.SetTextLimit(pwm_ids::kDutyBase + ch, kDutyChars);
        dutyPercent[ch] = kOpeningDuty;
        // Equals the duty sent to the board at the end of this pass, so CommitDutyEdit sends
        // nothing until the user enters another value.
        lastDutySent[ch] = kOpeningDuty;
        const int spin = pwm_ids::kSpinBase + ch;
        surface_.SetRange(spin, 0, kDutyMax);
        surface_.SetPosition(spin, kOpeningDuty);
        // The spin control writes its position into its buddy edit.
        surface_.SetText(pwm_ids::kDutyBase + ch, std::to_string(kOpeningDuty));
        PwmStop(ch);
        PwmSetClock(ch, 0);
        surface_.SetEnabled(pwm_ids::kDutyBase + ch, true);
        SendCmdDataEx(0, ch, cmd::kPwmDuty, kOpeningDuty);
    }

    encoders_.Open();
    // Set last, so the timer finds the encoder panel already opened.
    refreshActive = 1;
}

// Entry 3 of group 2 is channel 2 * 4 + 3 = 11. Callers treat -1 as nothing to do, which covers a
// bad group as well as a list without a valid selection.
int PwmEncTestDialog::SelectedChannel(int g) const {
    if (g < 0 || g >= kPwmGroups) return -1;
    const int p = surface_.GetSelection(pwm_ids::kChannelListBase + g);
    if (p < 0 || p >= kPwmChannelsPerGroup) return -1;
    return g * kPwmChannelsPerGroup + p;
}

// When formatting is refused, the label keeps its previous text.
void PwmEncTestDialog::ShowFrequency(int g, uint32_t divisor, std::size_t capacity) {
    std::string text;
    if (FormatPwmFrequency(static_cast<int>(divisor), capacity, text)) {
        surface_.SetText(pwm_ids::kFrequencyBase + g, text);
    }
}

// Reads all duties first, then the divisors, and stops at the first refusal. Nothing is rolled
// back, so members read before the refusal keep their new values.
bool PwmEncTestDialog::Validate() {
    for (int ch = 0; ch < kPwmChannels; ++ch) {
        if (!ExchangeUIntInRange(surface_, pwm_ids::kDutyBase + ch, dutyPercent[ch], 0, kDutyMax)) return false;
    }
    for (int g : kDivisorValidationOrder) {
        if (!ExchangeUIntInRange(surface_, pwm_ids::kDivisorBase + g, groupDivisor[g], 0, kPwmDivisorMax)) {
            return false;
        }
    }
    return true;
}

// Works from clockDivisor, so callers store the new divisor there first. The label is written
// before the board answers and keeps the new frequency even if the command fails.
void PwmEncTestDialog::ApplyPwmClock(int g) {
    const int ch = SelectedChannel(g);
    if (ch < 0) return;
    ShowFrequency(g, clockDivisor[ch], kLabelCapacity);
    const int result = PwmSetClock(ch, static_cast<int>(clockDivisor[ch]));
    ShowCommandResult(surface_, result != 0, "ERROR: Set Pwm Clock!");
}

void PwmEncTestDialog::OnPwmSliderMoved(int g) {
    const int ch = SelectedChannel(g);
    if (ch < 0) return;
    const int position = surface_.GetPosition(pwm_ids::kTrackBarBase + g);
    if (position < 0 || position > kPwmDivisorMax) return;
    const auto divisor = static_cast<uint32_t>(position);
    clockDivisor[ch] = divisor;
    // Setting the slider from code may report a move as well; groupDivisor already holds the value
    // by then, so the clock is not programmed a second time.
    if (divisor == groupDivisor[g]) return;
    groupDivisor[g] = divisor;
    surface_.SetText(pwm_ids::kDivisorBase + g, std::to_string(divisor));
    ApplyPwmClock(g);
}

void PwmEncTestDialog::CommitDivisorEdit(int g) {
    const int ch = SelectedChannel(g);
    if (ch < 0) return;
    // Validate reads every field, so a bad entry in any duty or divisor edit holds back this
    // commit too.
    if (!Validate()) return;
    // Validate has just refreshed groupDivisor from the edit, while clockDivisor still holds the
    // channel's previous value; equal values need no command.
    if (groupDivisor[g] == clockDivisor[ch]) return;
    clockDivisor[ch] = groupDivisor[g];
    surface_.SetPosition(pwm_ids::kTrackBarBase + g, static_cast<int>(clockDivisor[ch]));
    ApplyPwmClock(g);
}

// Shows the stored divisor of the newly selected channel and sends no clock command, since
// choosing a channel changes nothing on the board.
void PwmEncTestDialog::SelectPwmChannel(int g) {
    const int ch = SelectedChannel(g);
    if (ch < 0) return;
    surface_.SetText(pwm_ids::kDivisorBase + g, std::to_string(clockDivisor[ch]));
    // Has to precede SetPosition, so that a move reported by the slider is taken as no change.
    groupDivisor[g] = clockDivisor[ch];
    surface_.SetPosition(pwm_ids::kTrackBarBase + g, static_cast<int>(clockDivisor[ch]));
    ShowFrequency(g, clockDivisor[ch], kLabelCapacity);
}

void PwmEncTestDialog::CommitDutyEdit(int ch) {
    if (ch < 0 || ch >= kPwmChannels) return;
    if (!Validate()) return;
    if (dutyPercent[ch] == lastDutySent[ch]) return;
    lastDutySent[ch] = dutyPercent[ch];
    const int result = SendCmdDataEx(0, ch, cmd::kPwmDuty, static_cast<int>(lastDutySent[ch]));
    ShowCommandResult(surface_, result != 0, "ERROR: SendCmdData!");
}

void PwmEncTestDialog::TogglePwmChannel(int ch) {
    if (ch < 0 || ch >= kPwmChannels) return;
    pwmRunning[ch] ^= 1;
    if (pwmRunning[ch]) {
        // Starts with the last committed duty, not with text still being typed in the edit.
        PwmStart(ch, static_cast<int>(lastDutySent[ch]));
        ShowCommandResult(surface_, true, "");
    } else {
        PwmStop(ch);
    }
}

void PwmEncTestDialog::RefreshEncoders() { encoders_.RefreshEncoders(); }

void PwmEncTestDialog::Cancel() { refreshActive = 0; }

bool PwmEncTestDialog::Ok() {
    // A refusal leaves refreshActive set, because the dialog stays open and its encoders go on
    // updating.
    if (!Validate()) return false;
    refreshActive = 0;
    return true;
}

}  // namespace ktmox::center

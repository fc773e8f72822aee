/*
 * Turns commands in volts, port words and duties into desired board values, and those into a list
 * of board writes. The setters fill the desired arrays, WriteList compares them with the held
 * arrays, and Written updates the held arrays from the results. Each period needs all three steps
 * in order: build the list, run it, hand the same entries back; without the last, the same writes
 * are listed again.
 */
#include "Outputs.h"

#include "Signals.h"

namespace ktmox::dds {

namespace {

bool WrongLength(const char* what, size_t count, size_t expected, std::string& why) {
    if (count == expected) return false;
    why = std::string(what) + " with " + std::to_string(count) + " values, not " + std::to_string(expected);
    return true;
}

void Add(std::vector<ktmox_entry>& list, int32_t board, int32_t op, int32_t channel, int32_t value) {
    ktmox_entry entry{};
    if (ktmox_entry_set(&entry, board, op, channel, value) == KTMOX_SUCCESS) list.push_back(entry);
}

template <typename T, size_t N>
void SetAll(std::array<std::optional<T>, N>& items, std::optional<T> value) {
    for (auto& item : items) item = value;
}

}  // namespace

bool Outputs::SetDa(const double* volts, size_t count, std::string& why) {
    if (WrongLength("da_cmd", count, KTMOX_CHANNELS, why)) return false;
    // Converted values wait here until every channel has passed: a bad channel 15 must not leave
    // channels 0 to 14 already changed in da_.
    std::array<int32_t, KTMOX_CHANNELS> counts{};
    for (size_t i = 0; i < counts.size(); ++i) {
        const auto value = VoltsToCount(volts[i]);
        if (!value) {
            why = "da_cmd channel " + std::to_string(i) + ": " + std::to_string(volts[i]) + " V is outside -10..10 V";
            return false;
        }
        counts[i] = *value;
    }
    for (size_t i = 0; i < counts.size(); ++i) da_[i] = counts[i];
    return true;
}

bool Outputs::SetDout(const uint16_t* words, size_t count, std::string& why) {
    if (WrongLength("dout_cmd", count, KTMOX_PIO_PORTS, why)) return false;
    for (size_t i = 0; i < dout_.size(); ++i) dout_[i] = words[i];
    return true;
}

bool Outputs::SetPwm(const double* duties, size_t count, std::string& why) {
    if (WrongLength("pwm_cmd", count, KTMOX_CHANNELS, why)) return false;
    std::array<int32_t, KTMOX_CHANNELS> steps{};
    for (size_t i = 0; i < steps.size(); ++i) {
        // Tested before DutyToStep, which refuses negatives. NaN fails this comparison and is
        // refused there, so it does not count as a stop.
        if (duties[i] < 0.0) {
            steps[i] = kPwmStopped;
            continue;
        }
        const auto step = DutyToStep(duties[i]);
        if (!step) {
            why = "pwm_cmd channel " + std::to_string(i) + ": duty " + std::to_string(duties[i]) + " is not 0..1";
            return false;
        }
        steps[i] = *step;
    }
    for (size_t i = 0; i < steps.size(); ++i) pwm_[i] = steps[i];
    return true;
}

// Sets the desired values as well as the flag, so that the lists after the safe one do not bring
// the old commands back.
void Outputs::SafeState() {
    SetAll(da_, std::optional<int32_t>(0));
    SetAll(dout_, std::optional<int32_t>(0));
    SetAll(pwm_, std::optional<int32_t>(kPwmStopped));
    forceSafe_ = true;
}

void Outputs::Forget() {
    SetAll(heldDa_, std::optional<int32_t>());
    SetAll(heldDout_, std::optional<int32_t>());
    SetAll(heldDuty_, std::optional<int32_t>());
    SetAll(heldRunning_, std::optional<bool>());
}

std::vector<ktmox_entry> Outputs::WriteList() const {
    std::vector<ktmox_entry> list;
    // Commands taken while the flag is set change only the desired values; they go out by
    // comparison once a safe list has succeeded.
    if (forceSafe_) {
        Add(list, board_, KTMOX_OP_DA_WRITE, KTMOX_ALL, 0);
        Add(list, board_, KTMOX_OP_PWM_STOP, KTMOX_ALL, 0);
        Add(list, board_, KTMOX_OP_PIO_WRITE, KTMOX_ALL, 0);
        return list;
    }
    for (int32_t i = 0; i < KTMOX_CHANNELS; ++i) {
        // An empty held value differs from any desired one, so an unknown channel is written; a
        // channel never commanded is left alone.
        if (da_[i] && heldDa_[i] != da_[i]) Add(list, board_, KTMOX_OP_DA_WRITE, i, *da_[i]);
    }
    for (int32_t i = 0; i < KTMOX_PIO_PORTS; ++i) {
        if (dout_[i] && heldDout_[i] != dout_[i]) Add(list, board_, KTMOX_OP_PIO_WRITE, i, *dout_[i]);
    }
    for (int32_t i = 0; i < KTMOX_CHANNELS; ++i) {
        if (!pwm_[i]) continue;
        if (*pwm_[i] == kPwmStopped) {
            if (heldRunning_[i] != false) Add(list, board_, KTMOX_OP_PWM_STOP, i, 0);
            continue;
        }
        // The duty goes ahead of the start, so that the channel starts with it. A stopped channel
        // holding step 64 and wanting 128 gets the duty, then the start; a later change to 130
        // sends only the duty.
        if (heldDuty_[i] != pwm_[i]) Add(list, board_, KTMOX_OP_PWM_DUTY, i, *pwm_[i]);
        if (heldRunning_[i] != true) Add(list, board_, KTMOX_OP_PWM_START, i, 0);
    }
    return list;
}

void Outputs::Written(const std::vector<ktmox_entry>& entries) {
    // One failed entry keeps the flag set, and the whole safe list is sent again.
    bool safeDone = forceSafe_;
    for (const ktmox_entry& e : entries) {
        const bool ok = e.error == KTMOX_SUCCESS;
        const bool all = e.channel == KTMOX_ALL;
        if (!ok) safeDone = false;
        switch (e.op) {
        case KTMOX_OP_DA_WRITE:
            if (all) {
                SetAll(heldDa_, ok ? std::optional<int32_t>(e.value) : std::nullopt);
            } else {
                // A failure drops the old held value too: unknown differs from every desired
                // value, which makes WriteList send it again.
                heldDa_[e.channel] = ok ? std::optional<int32_t>(e.value) : std::nullopt;
            }
            break;
        case KTMOX_OP_PIO_WRITE:
            if (all) {
                SetAll(heldDout_, ok ? std::optional<int32_t>(e.value) : std::nullopt);
            } else {
                heldDout_[e.channel] = ok ? std::optional<int32_t>(e.value) : std::nullopt;
            }
            break;
        case KTMOX_OP_PWM_DUTY:
            heldDuty_[e.channel] = ok ? std::optional<int32_t>(e.value) : std::nullopt;
            break;
        case KTMOX_OP_PWM_START:
            heldRunning_[e.channel] = ok ? std::optional<bool>(true) : std::nullopt;
            break;
        case KTMOX_OP_PWM_STOP:
            // A stop leaves heldDuty_ alone, so a restart at the same duty needs only the start
            // entry.
            if (all) {
                SetAll(heldRunning_, ok ? std::optional<bool>(false) : std::nullopt);
            } else {
                heldRunning_[e.channel] = ok ? std::optional<bool>(false) : std::nullopt;
            }
            break;
        default:
            break;
        }
    }
    if (safeDone) forceSafe_ = false;
}

}  // namespace ktmox::dds

// What one board's outputs should drive (the newest commands) against what the
// bridge last wrote, and the command list that brings the board from one to the
// other: only what changed. A command is checked whole before any of it is taken,
// so a bad one changes nothing. Plain logic over ktmox entries, no DDS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ktmox.h"

namespace ktmox::dds {

constexpr int32_t kPwmStopped = -1;  // a desired PWM channel that does not run

class Outputs {
public:
    explicit Outputs(int32_t board) : board_(board) {}

    // 16 volts; false with the reason when the command is refused (then nothing changes).
    bool SetDa(const double* volts, size_t count, std::string& why);
    // 4 port words.
    bool SetDout(const uint16_t* words, size_t count, std::string& why);
    // 16 duties 0..1, a negative one stopping its channel.
    bool SetPwm(const double* duties, size_t count, std::string& why);

    // Every D/A channel to 0 V, every PWM channel stopped, every PIO output off: the
    // next list writes all of it, whatever the bridge believes the board holds.
    void SafeState();
    // The board's state is no longer known (the host went away and may have reset
    // it): the next list writes every output that has a desired value.
    void Forget();

    // The list for this period (empty when nothing changed).
    std::vector<ktmox_entry> WriteList() const;
    // Takes the run list's results: what succeeded is now held, what failed is
    // written again next period.
    void Written(const std::vector<ktmox_entry>& entries);

private:
    int32_t board_;
    std::array<std::optional<int32_t>, KTMOX_CHANNELS> da_{};   // counts
    std::array<std::optional<int32_t>, KTMOX_PIO_PORTS> dout_{};
    std::array<std::optional<int32_t>, KTMOX_CHANNELS> pwm_{};  // duty step or kPwmStopped
    // What the board holds, as far as the bridge wrote it; nullopt: not known.
    std::array<std::optional<int32_t>, KTMOX_CHANNELS> heldDa_{};
    std::array<std::optional<int32_t>, KTMOX_PIO_PORTS> heldDout_{};
    std::array<std::optional<int32_t>, KTMOX_CHANNELS> heldDuty_{};
    std::array<std::optional<bool>, KTMOX_CHANNELS> heldRunning_{};
    bool forceSafe_ = false;
};

}  // namespace ktmox::dds

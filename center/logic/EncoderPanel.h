// The encoder panel of the PWM/ENC dialog: sixteen counter rows, "Z Pole", the
// "Write" row, the periodic count refresh and the hidden speed display.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "../ControlSurface.h"
#include "ClientRect.h"
#include "HighResClock.h"

namespace ktmox::center {

inline constexpr int kEncoders = 16;
inline constexpr int kSpeedWindowTicks = 10;

namespace enc_ids {
inline constexpr int kFrame = 1357;
inline constexpr int kEnableBase = 1240;
inline constexpr int kCountBase = 1200;
inline constexpr int kModeBase = 1260;
inline constexpr int kClearBase = 1220;
inline constexpr int kZPhaseBase = 1280;
inline constexpr int kZPole = 1300;
inline constexpr int kWriteValue = 1302;
inline constexpr int kWriteTarget = 1304;
inline constexpr int kWrite = 1306;
inline constexpr int kWriteTargetAll = 16;  // index of "ALL" in the target list
inline constexpr int kHotSpotSize = 10;
}  // namespace enc_ids

// Encoder-mode list texts, in list order (the index is the mode sent).
inline constexpr const char* kEncoderModeNames[] = {"Pulse", "X1", "X2", "X4"};

// The "Write" value: leading blanks, a sign, an optional 0x, hexadecimal digits
// and nothing after them; beyond 32 bits it saturates. False when not clean.
bool ParseEncoderWriteValue(const std::string& text, int32_t& value);

// A count field in diagnostic mode: the speed in counts per second.
std::string SpeedText(int32_t speed);

class EncoderPanel {
public:
    EncoderPanel(ControlSurface& surface, const HighResClock& clock);

    void Open();
    void ToggleEncoder(int e);
    void SelectEncoderMode(int e);
    void ClearEncoder(int e);
    void ToggleZPhase(int e);
    void ToggleZPole();
    void WriteEncoder();
    void RefreshEncoders();
    // A right-button press at (x, y); `frame` is the "ENC" frame, both in the same coordinates.
    void ToggleDiagnostics(int x, int y, const ClientRect& frame);

    bool SpeedMode() const { return speedMode != 0; }
    bool EncoderEnabled(int e) const { return encEnabled[e] != 0; }
    int SampleCount(int e) const { return sampleCount[e]; }

private:
    void ShowSpeed(int e, uint32_t count, uint32_t old, double elapsed);

    ControlSurface& surface_;
    const HighResClock& clock_;

    std::array<int, kEncoders> encEnabled{};
    std::array<int, kEncoders> encMode{};
    std::array<uint32_t, kEncoders> lastCount{};
    std::array<std::array<uint32_t, kSpeedWindowTicks>, kEncoders> countHistory{};
    std::array<int, kEncoders> sampleCount{};
    std::array<int64_t, kSpeedWindowTicks> tickStamps{};
    int tickIndex = 0;
    int64_t counterFrequency = 0;
    int speedMode = 0;
};

}  // namespace ktmox::center

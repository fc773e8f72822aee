// The PIO test dialog's logic: 64 output boxes, of which bits 0..31 switch the
// board's outputs bit by bit or word by word, and 64 input indicators refreshed
// by the main dialog's timer.
#pragma once

#include <array>
#include <string>

#include "../ControlSurface.h"
#include "ClientRect.h"
#include "TestDialogLink.h"

namespace ktmox::center {

// The input indicators all share one control id, so the logic reaches them by
// bit number through this panel instead of the control surface.
class PioIndicatorPanel {
public:
    virtual ~PioIndicatorPanel() = default;
    virtual void CreateIndicator(int bit, const ClientRect& rect) = 0;
    virtual void SetIndicator(int bit, bool pressed, const std::string& caption) = 0;
    virtual void EnableIndicator(int bit, bool enabled) = 0;
};

namespace pio_ids {
inline constexpr int kOutputGroup = 1245;
inline constexpr int kInputGroup = 1244;
inline constexpr int kIndicator = 2112;
inline constexpr int kWordTransfer = 1263;
inline constexpr int kManualTest = 1227;
inline constexpr int kClose = 2;
inline constexpr int kOk = 1;
}  // namespace pio_ids

inline constexpr int kPioBits = 64;
inline constexpr int kPioSwitchableBits = 32;
inline constexpr int kPioPorts = 4;
inline constexpr int kPioPortBits = 16;
inline constexpr int kPioIndicatorSize = 20;

// Control id of the output box of bit b (0..63).
int PioOutputId(int bit);

// Where indicator k sits inside the "PIO Input" group (client pixels).
std::array<ClientRect, kPioBits> LayoutPioIndicators(const ClientRect& group);

class PioTestDialog : public TestDialogLink {
public:
    PioTestDialog(ControlSurface& surface, PioIndicatorPanel& indicators);

    // Dialog initialisation; `inputGroup` is the "PIO Input" group's client rectangle.
    void Open(const ClientRect& inputGroup);
    void ToggleOutputBit(int bit);
    void PollInputs();
    // Cancel or OK: the timer must stop polling before the dialog goes away.
    void Close();

    // The main dialog's timer polls the inputs while the dialog is fully open.
    bool PeriodicActive() const override { return pollActive != 0; }
    void Periodic() override { PollInputs(); }

    bool PollActive() const { return pollActive != 0; }
    int InputState(int bit) const { return inputState[bit]; }
    int OutputState(int bit) const { return outputState[bit]; }

private:
    ControlSurface& surface_;
    PioIndicatorPanel& indicators_;

    int pollActive = 0;
    std::array<int, kPioBits> outputId{};
    std::array<int, kPioBits> inputState{};
    std::array<int, kPioBits> outputState{};
};

}  // namespace ktmox::center

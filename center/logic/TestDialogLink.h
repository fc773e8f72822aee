// What the main dialog holds of a test dialog while that dialog runs modally: the
// periodic operation its 100 ms timer drives, and the flag that gates it.
#pragma once

namespace ktmox::center {

class TestDialogLink {
public:
    virtual ~TestDialogLink() = default;
    // The dialog's gating flag (tickActive, refreshActive, pollActive); false for
    // dialogs the timer does not drive.
    virtual bool PeriodicActive() const { return false; }
    // The periodic operation (Tick, RefreshEncoders, PollInputs).
    virtual void Periodic() {}
};

// The main dialog's five test-dialog references, in the order the timer and the
// window destruction walk them.
enum class TestDialogSlot { AdDa, PwmEnc, Pio, Speed, IntTimer };
inline constexpr int kTestDialogSlots = 5;

}  // namespace ktmox::center

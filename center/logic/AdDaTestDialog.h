// "A/D D/A Test": sixteen A/D inputs shown and sixteen D/A outputs set by hand, or
// driven by the Auto Da ramp, all on board 0. The main dialog's timer drives Tick.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ControlSurface.h"
#include "TestDialogLink.h"

namespace ktmox::center {

inline constexpr int kAnalogChannels = 16;

// Control ids of one channel row.
struct AdChannelIds {
    int volt, count, slider, toggle;
};
struct DaChannelIds {
    int volt, edit, slider, toggle;
};
extern const std::array<AdChannelIds, kAnalogChannels> kAdChannelIds;
extern const std::array<DaChannelIds, kAnalogChannels> kDaChannelIds;

namespace adda_ids {
inline constexpr int kAdGroup = 1246;
inline constexpr int kAutoDa = 1129;
inline constexpr int kClose = 2;
inline constexpr int kStatus = 1358;
}  // namespace adda_ids

inline constexpr int kAnalogMin = -2048;
// Characters a D/A edit takes.
inline constexpr int kDaEditChars = 5;
inline constexpr int kAnalogMax = 2047;

// count × 10 / 2048 with "%7.3f".
std::string VoltsText(int32_t count);
// A count in a D/A edit ("%i") or on an A/D count read-out.
std::string CountText(int32_t count);

class AdDaTestDialog : public TestDialogLink {
public:
    explicit AdDaTestDialog(ControlSurface& surface);

    void OnInitDialog();
    void ToggleAdChannel(int n);
    void ToggleDaChannel(int n);
    void CommitDaEdit(int n);
    void OnDaSliderMoved(int n);
    void ToggleAutoDa();
    void Tick();
    // Closing: Cancel always ends the dialog; OK only after a good data exchange
    // (answers whether the dialog may end).
    void OnCancel();
    bool OnOk();

    bool PeriodicActive() const override { return tickActive != 0; }
    void Periodic() override { Tick(); }

    int autoDaOn = 0;
    int tickActive = 0;
    std::array<int32_t, kAnalogChannels> daValue{};
    std::array<int32_t, kAnalogChannels> adLast{};
    std::array<int, kAnalogChannels> adEnabled{};
    std::array<int32_t, kAnalogChannels> daLastPos{};
    std::array<int, kAnalogChannels> daEnabled{};

    // The ramp's next value, for the whole process: it survives closing the dialog.
    static int32_t autoDaValue;

private:
    // The dialog-wide exchange from the controls: all sixteen D/A edits, -2048..2047.
    bool ReadFields();
    // A D/A edit has the focus and holds a text other than its field's value: the
    // user is typing a number there.
    bool DaEditBeingTyped() const;
    void AutoDaStep();
    void ReadAdChannels();

    ControlSurface& surface_;
    // Set while the exchange (and so possibly its prompt) runs; timer ticks that
    // arrive under the prompt skip the Auto Da step rather than raise a second one.
    bool exchanging_ = false;
};

}  // namespace ktmox::center

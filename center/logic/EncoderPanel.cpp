/*
 * Turns the encoder controls into library calls and, on each RefreshEncoders, polls the enabled
 * counters and updates their fields. Time stamps and counts go into rings of ten slots that share
 * tickIndex, so a slot is read just before it is overwritten to get the far end of the speed
 * window. speedMode decides whether a row's single field shows the hexadecimal count or the speed.
 * Open resets the rings, the modes and the board's counts together and belongs before the first
 * refresh.
 */
#include "EncoderPanel.h"

#include <cmath>
#include <limits>

#include "CommandCodes.h"
#include "CommandStatus.h"
#include "KtMoxPci.h"
#include "TextFormat.h"
#include "TextParse.h"

namespace ktmox::center {

namespace {

constexpr uint32_t kCountMask = 0xFFFFFF;
constexpr uint32_t kCountSignBit = 0x800000;
constexpr int64_t kCountSpan = 0x1000000;
constexpr int kAllEncoders = -1;

// Difference of two 24-bit counts over the window, read as signed so that a
// counter passing through zero gives the short way round.
int64_t CountDelta(uint32_t count, uint32_t old) {
    // The mask makes the subtraction wrap at 24 bits. Going from 0xFFFFFE to 0x000003 gives 5; the
    // way back gives 0xFFFFFB, whose sign bit is set, so the span is taken off and -5 results.
    const uint32_t d = (count - old) & kCountMask;
    return (d & kCountSignBit) ? static_cast<int64_t>(d) - kCountSpan : static_cast<int64_t>(d);
}

}  // namespace

bool ParseEncoderWriteValue(const std::string& text, int32_t& value) {
    const HexScan scan = ScanHexLong(text);
    // value is written only after a clean scan, so a refused text leaves the caller's number as it
    // was.
    if (scan.consumed == 0 || scan.consumed != text.size()) return false;
    value = scan.value;
    return true;
}

std::string SpeedText(int32_t speed) { return Format("%d", static_cast<int>(speed)); }

EncoderPanel::EncoderPanel(ControlSurface& surface, const HighResClock& clock)
    : surface_(surface), clock_(clock), counterFrequency(clock.Frequency()) {}

void EncoderPanel::Open() {
    for (int e = 0; e < kEncoders; ++e) {
        encEnabled[e] = 0;
        encMode[e] = 0;
        surface_.SetSelection(enc_ids::kModeBase + e, 0);
        lastCount[e] = 0;
        surface_.SetText(enc_ids::kCountBase + e, "0");
        SendCmdEx(0, e, cmd::kEncClear);
    }
    for (auto& history : countHistory) history.fill(0);
    // A zero here makes each encoder take ten readings again before a speed is shown.
    sampleCount.fill(0);
    tickIndex = 0;
    speedMode = 0;
    tickStamps.fill(0);
}

void EncoderPanel::ToggleEncoder(int e) {
    if (e < 0 || e >= kEncoders) return;
    encEnabled[e] ^= 1;
    if (encEnabled[e]) {
        EncStart(e);
    } else {
        EncStop(e);
    }
}

void EncoderPanel::SelectEncoderMode(int e) {
    if (e < 0 || e >= kEncoders) return;
    const int mode = surface_.GetSelection(enc_ids::kModeBase + e);
    // Choosing the current entry again sends nothing to the board.
    if (mode == encMode[e]) return;
    encMode[e] = mode;
    EncSetMode(e, mode);
}

void EncoderPanel::ClearEncoder(int e) {
    if (e < 0 || e >= kEncoders) return;
    EncClear(e);
}

void EncoderPanel::ToggleZPhase(int e) {
    if (e < 0 || e >= kEncoders) return;
    const int result = EncZPhase(e, surface_.IsChecked(enc_ids::kZPhaseBase + e) ? 1 : 0);
    ShowCommandResult(surface_, result != 0, "ERROR: SendCmdData!");
}

void EncoderPanel::ToggleZPole() {
    const int result = EncZPole(surface_.IsChecked(enc_ids::kZPole) ? 1 : 0);
    ShowCommandResult(surface_, result != 0, "ERROR: EncZPole!");
}

void EncoderPanel::WriteEncoder() {
    const int selected = surface_.GetSelection(enc_ids::kWriteTarget);
    // A selection outside 0..16 writes nothing; 16 is the "ALL" entry and reaches EncWrite as
    // encoder -1.
    if (selected < 0 || selected > enc_ids::kWriteTargetAll) return;
    const int encoder = selected == enc_ids::kWriteTargetAll ? kAllEncoders : selected;
    const std::string text = surface_.GetText(enc_ids::kWriteValue);
    if (text.empty()) return;
    int32_t value = 0;
    if (!ParseEncoderWriteValue(text, value)) return;
    EncWrite(encoder, static_cast<uint32_t>(value));
}

void EncoderPanel::RefreshEncoders() {
    // The index moves first, so it names the oldest slot; its stamp must be read before the new
    // one replaces it.
    tickIndex = (tickIndex + 1) % kSpeedWindowTicks;
    const int64_t previous = tickStamps[tickIndex];
    const int64_t now = clock_.Now();
    tickStamps[tickIndex] = now;
    // The span is taken in integers first: a counter far from zero would lose
    // ticks if each reading were converted on its own.
    const double elapsed = static_cast<double>(now - previous) / static_cast<double>(counterFrequency);

    for (int e = 0; e < kEncoders; ++e) {
        if (!encEnabled[e]) continue;
        uint32_t count = 0;
        if (EncRead(e, &count) == 0) return;  // the next tick starts again at encoder 0
        if (count != lastCount[e]) {
            lastCount[e] = count;
            // In speed mode the field belongs to ShowSpeed, but lastCount still follows the
            // counter.
            if (!speedMode) {
                surface_.SetText(enc_ids::kCountBase + e, Format("%X", static_cast<unsigned>(count)));
            }
        }
        const uint32_t old = countHistory[e][tickIndex];
        countHistory[e][tickIndex] = count;
        if (sampleCount[e] < kSpeedWindowTicks) {
            ++sampleCount[e];
            continue;
        }
        if (speedMode) ShowSpeed(e, count, old, elapsed);
    }
}

void EncoderPanel::ShowSpeed(int e, uint32_t count, uint32_t old, double elapsed) {
    // A clock that did not advance (or has no frequency) gives no speed rather
    // than a division by zero.
    if (!(elapsed > 0.0)) return;
    // The fraction is cut toward zero: 250 counts in 0.4 s give 625, and -1 count in 0.4 s gives
    // -2.5, shown as -2.
    double speed = std::trunc(static_cast<double>(CountDelta(count, old)) / elapsed);
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    constexpr double kMin = std::numeric_limits<int32_t>::min();
    // The limits must be applied before the cast, because converting a double outside the int32_t
    // range is undefined behaviour.
    if (!(speed <= kMax)) speed = kMax;
    if (!(speed >= kMin)) speed = kMin;
    surface_.SetText(enc_ids::kCountBase + e, SpeedText(static_cast<int32_t>(speed)));
}

void EncoderPanel::ToggleDiagnostics(int x, int y, const ClientRect& frame) {
    // The hot spot is the frame's top left corner: for a frame starting at (20, 30) it covers x
    // 20..29 and y 30..39.
    const ClientRect hotSpot{frame.left, frame.top, frame.left + enc_ids::kHotSpotSize,
                             frame.top + enc_ids::kHotSpotSize};
    if (!hotSpot.Contains(x, y)) return;
    speedMode ^= 1;
    surface_.SetVisible(kStatusFieldId, speedMode != 0);
}

}  // namespace ktmox::center

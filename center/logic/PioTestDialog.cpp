/*
 * Drives a panel of 64 output boxes and 64 input indicators. Open builds the bit-to-id table, so
 * it has to run before a toggle, which looks its control ids up there. Toggles go from a box to
 * the board as one bit or as a whole 16-bit port, while PollInputs carries port words back to the
 * indicators. pollActive gates the timer's polling: Open sets it last and Close clears it.
 */
#include "PioTestDialog.h"

#include <cstdint>

#include "KtMoxPci.h"

namespace ktmox::center {

namespace {

struct OutputIdRun {
    int firstBit;
    int lastBit;
    int firstId;
};

// The output boxes' ids run in blocks; bit 8 stands alone between two runs.
constexpr OutputIdRun kOutputIdRuns[] = {
    {0, 7, 1130}, {8, 8, 1138}, {9, 15, 1151}, {16, 31, 1179}, {32, 47, 1195}, {48, 63, 1211},
};

constexpr int kIndicatorLeftInset = 75;
constexpr int kIndicatorTopInset = 44;
constexpr int kRowSpan = 210;   // width taken by the labels and the indicators themselves
constexpr int kColumnSpan = 90;
constexpr int kHalfRowGap = 40;
constexpr int kGapsPerRow = 15;
constexpr int kRowGaps = 3;

// A group narrower than the fixed span gives no pitch rather than a wrapped one.
unsigned SpareOf(int extent, int span) {
    return extent > span ? static_cast<unsigned>(extent - span) : 0U;
}

}  // namespace

// Bit 20 falls in the run 16..31 and gives 1179 + 4 = 1183; a bit outside the table gives -1.
int PioOutputId(int bit) {
    for (const OutputIdRun& run : kOutputIdRuns) {
        if (bit >= run.firstBit && bit <= run.lastBit) return run.firstId + (bit - run.firstBit);
    }
    return -1;
}

// Row pitch and column pitch come from what the group has left after the fixed spans. A width of
// 700 leaves 490, so dx is 32 and the remainder 10 widens the middle gap to 50: column 7 starts
// 299 from the group's left edge and column 8 at 381.
std::array<ClientRect, kPioBits> LayoutPioIndicators(const ClientRect& group) {
    const unsigned spareWidth = SpareOf(group.Width(), kRowSpan);
    const int dx = static_cast<int>(spareWidth / kGapsPerRow);
    const int dy = static_cast<int>(SpareOf(group.Height(), kColumnSpan) / kRowGaps);
    const int gap = static_cast<int>(spareWidth % kGapsPerRow) + kHalfRowGap;

    std::array<ClientRect, kPioBits> rects{};
    int y = group.top + kIndicatorTopInset;
    for (int row = 0; row < kPioPorts; ++row) {
        int x = group.left + kIndicatorLeftInset;
        for (int column = 0; column < kPioPortBits; ++column) {
            rects[row * kPioPortBits + column] = {x, y, x + kPioIndicatorSize, y + kPioIndicatorSize};
            x += dx;
            if (column == 7 || column == 15) x += gap;
        }
        y += dy;
    }
    return rects;
}

PioTestDialog::PioTestDialog(ControlSurface& surface, PioIndicatorPanel& indicators)
    : surface_(surface), indicators_(indicators) {}

void PioTestDialog::Open(const ClientRect& inputGroup) {
    inputState.fill(0);
    outputState.fill(0);
    for (int bit = 0; bit < kPioBits; ++bit) outputId[bit] = PioOutputId(bit);

    const auto rects = LayoutPioIndicators(inputGroup);
    for (int bit = 0; bit < kPioBits; ++bit) {
        indicators_.CreateIndicator(bit, rects[bit]);
        // Matches the zeroed inputState; PollInputs redraws changed bits only, so a different
        // opening picture would stay wrong until the input changed.
        indicators_.SetIndicator(bit, true, "0");
    }
    for (int bit = kPioSwitchableBits; bit < kPioBits; ++bit) {
        indicators_.EnableIndicator(bit, false);
        surface_.SetEnabled(outputId[bit], false);
    }

    PioWrite(-1, 0);
    pollActive = 1;
}

void PioTestDialog::ToggleOutputBit(int bit) {
    if (bit < 0 || bit >= kPioSwitchableBits) return;
    outputState[bit] ^= 1;
    // The box is updated before the word is built, because word mode collects its bits from the
    // boxes and not from outputState.
    surface_.SetChecked(outputId[bit], outputState[bit] != 0);

    if (surface_.IsChecked(pio_ids::kWordTransfer)) {
        const int port = bit / kPioPortBits;
        // With boxes 16 and 18 checked, port 1 gets 1 + 4 = 5.
        int word = 0;
        for (int j = 0; j < kPioPortBits; ++j) {
            if (surface_.IsChecked(outputId[port * kPioPortBits + j])) word |= 1 << j;
        }
        PioWrite(port, word);
    } else {
        PioSet(bit, outputState[bit]);
    }
}

void PioTestDialog::PollInputs() {
    for (int port = 0; port < kPioPorts; ++port) {
        uint16_t word = 0;
        // A failed read fills nothing, so the port's indicators keep what they show.
        if (PioRead(port, &word) == 0) continue;
        for (int j = 0; j < kPioPortBits; ++j) {
            const int k = port * kPioPortBits + j;
            // The word is shifted right once per pass, so bit 0 belongs to the port's first
            // indicator.
            const int bit = word & 1;
            if (bit != inputState[k]) {
                inputState[k] = bit;
                indicators_.SetIndicator(k, bit == 0, bit ? "1" : "0");
            }
            word >>= 1;
        }
    }
}

void PioTestDialog::Close() { pollActive = 0; }

}  // namespace ktmox::center

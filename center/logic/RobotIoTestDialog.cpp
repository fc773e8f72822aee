/*
 * Shows the addresses, interrupt and identity of a board, checks what the user types and passes
 * timer ticks to open test dialogs. OnInitDialog fills the fields for board 0; afterwards a board
 * can be chosen by id or by number, and each choice fills in the other field. Test dialogs
 * register in testDialogs_ as plain pointers that this class does not own. OnMainTimer calls those
 * that are registered and report themselves active.
 */
#include "RobotIoTestDialog.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "ControlCodes.h"
#include "DataExchange.h"
#include "KtMoxPci.h"
#include "TextFormat.h"
#include "TextParse.h"

namespace ktmox::center {

using namespace main_ids;

namespace {

constexpr const char* kBoardNotFound = "PCI board is not found or not installed properly!";

// The 16-byte board information record, read field by field (little-endian).
struct BoardInfoFields {
    uint16_t revision = 0;
    uint32_t baseLcr = 0;
};

// Starts at the highest byte and shifts the lower ones in, so the bytes 34 12 (hex) give 0x1234
// whatever the host's byte order. The caller must keep offset + bytes inside the record.
uint32_t RecordLittleEndian(const unsigned char* record, uint32_t offset, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | record[offset + static_cast<uint32_t>(i)];
    return value;
}

BoardInfoFields DecodeBoardInfo(const unsigned char* record) {
    BoardInfoFields fields;
    fields.revision = static_cast<uint16_t>(RecordLittleEndian(record, layout::kInfoRevisionId, 2));
    fields.baseLcr = RecordLittleEndian(record, layout::kInfoBaseLCR, 4);
    return fields;
}

// Four digits are a minimum: 0x300 shows as 0x0300, a larger value takes more digits, and a
// negative one prints as its unsigned 32-bit pattern.
std::string Hex4(int32_t value) { return Format("0x%04X", static_cast<unsigned>(value)); }
std::string Unsigned(int32_t value) { return Format("%u", static_cast<unsigned>(value)); }

// BASEADR, BASEPCI and PC_IRQ of the board in table slot `index`.
void ShowBoardAddresses(ControlSurface& surface, int32_t index) {
    surface.SetText(kBaseAdr, Hex4(GetPciBaseAdr(index)));
    surface.SetText(kBasePci, Hex4(GetPciBaseLCR(index)));
    surface.SetText(kIrq, Unsigned(GetIrqNoEx(index)));
}

}  // namespace

RobotIoTestDialog::RobotIoTestDialog(ControlSurface& surface, std::function<void(int)> sleepMs)
    : surface_(surface), sleepMs_(std::move(sleepMs)) {
    if (!sleepMs_) sleepMs_ = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

void RobotIoTestDialog::OnInitDialog() {
    // Stays visible when no board answers; otherwise ShowBoardInfo replaces it with the board's
    // own interrupt number.
    surface_.SetText(kIrq, Format("%d", irqNumber));
    testDialogs_.fill(nullptr);
    ShowBoardInfo();
}

void RobotIoTestDialog::ShowBoardInfo() {
    // A reset answering -1 means there is no device: that is no board either.
    int reset = MpuReset();
    if (reset == 0 || reset == -1) {
        surface_.SetText(kStartupMessage, kBoardNotFound);
        return;
    }
    surface_.SetTextLimit(kBaseAdr, 6);
    surface_.SetText(kBaseAdr, Format("0x%04X", static_cast<unsigned>(GetRegAdr()) & 0xFFFFu));
    surface_.SetTextLimit(kIrq, 2);
    surface_.SetText(kIrq, Format("%u", static_cast<unsigned>(GetIrqNo()) & 0xFFFFu));
    surface_.SetText(kMoxNo, "0");
    surface_.SetText(kMoxId, Format("%d", static_cast<int>(GetMoxIDEx(0))));

    unsigned char record[KTMOX_RECORD_SIZE] = {};
    // On a zero answer the PCI base and version fields are left as they were.
    if (GetMoxInfoEx(0, record) != 0) {
        BoardInfoFields fields = DecodeBoardInfo(record);
        surface_.SetText(kBasePci, Format("0x%04X", static_cast<unsigned>(fields.baseLcr)));
        surface_.SetText(kMoxVer, Format("%04X", static_cast<unsigned>(fields.revision)));
    }
}

void RobotIoTestDialog::Reset() { MpuReset(); }

void RobotIoTestDialog::RunBoardTest() {
    sleepMs_(100);
    // MpuTest answers board 0's base, 0 for a board without one, -1 with no board or no device.
    int test = MpuTest();
    if (test != 0 && test != -1) {
        surface_.SetText(kTestResult, "OK.");
    } else {
        surface_.SetText(kTestResult, "Fail!");
        surface_.Beep();
    }
    // The loop counts are shown after a failed test as well as after a passed one.
    surface_.SetText(kPlainLoops, Unsigned(GetWait1msLoops(0, GetRegAdrEx(0))));
    surface_.SetText(kPortLoops, Unsigned(GetWait1msLoops(1, GetRegAdrEx(0))));
}

// Accepts an even value up to 0x10000 that uses up the whole text, and adds a missing prefix: 300
// becomes 0x300. An odd value such as 301, or trailing characters, beeps and brings back the
// board's current address.
void RobotIoTestDialog::CheckBaseAddressText() {
    std::string text = surface_.GetText(kBaseAdr).substr(0, 27);
    HexScan scan = ScanHexLong(text);
    uint32_t value = static_cast<uint32_t>(scan.value);
    if (scan.consumed != text.size() || value > 0x10000u || (value & 1u) != 0) {
        surface_.SetText(kBaseAdr, Format("0x%X", static_cast<unsigned>(GetRegAdr())));
        surface_.Beep();
        return;
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return;
    surface_.SetText(kBaseAdr, "0x" + text);
}

void RobotIoTestDialog::SelectBoardById() {
    int32_t id = ItemIntOrZero(surface_.GetText(kMoxId));
    if (id <= 0) {
        surface_.ShowMessage("Invalid id value.");
        surface_.SetFocus(kMoxId);
        return;
    }
    int32_t index = GetMoxNoEx(id);
    // As unsigned, a negative index becomes very large, so one comparison refuses both that and
    // numbers above 3.
    if (static_cast<uint32_t>(index) > 3) {
        surface_.ShowMessage("board not found.");
        surface_.SetFocus(kMoxId);
        return;
    }
    ShowBoardAddresses(surface_, index);
    surface_.SetText(kMoxNo, Unsigned(index));
}

void RobotIoTestDialog::SelectBoardByNumber() {
    int32_t index = ItemIntOrZero(surface_.GetText(kMoxNo));
    if (static_cast<uint32_t>(index) >= 4) {
        surface_.ShowMessage("Invalid number value.");
        surface_.SetFocus(kMoxNo);
        return;
    }
    int32_t id = GetMoxIDEx(index);
    // A slot number in range can still have no board; an id of zero or less is taken as that,
    // before any address is shown.
    if (id <= 0) {
        surface_.ShowMessage("board not found.");
        surface_.SetFocus(kMoxNo);
        return;
    }
    ShowBoardAddresses(surface_, index);
    surface_.SetText(kMoxId, Unsigned(id));
}

// Three slots take part in the timer, in this order. A slot is empty while its dialog is closed,
// and a registered dialog can still decline through PeriodicActive.
void RobotIoTestDialog::OnMainTimer() {
    for (TestDialogSlot slot : {TestDialogSlot::AdDa, TestDialogSlot::PwmEnc, TestDialogSlot::Pio}) {
        TestDialogLink* dialog = TestDialog(slot);
        if (dialog != nullptr && dialog->PeriodicActive()) dialog->Periodic();
    }
}

bool RobotIoTestDialog::ReadFields() { return ExchangeIntInRange(surface_, kIrq, irqNumber, 3, 15); }

// The slot's value is the array index. Pass null before the dialog object goes away, or the next
// tick would call through a dangling pointer.
void RobotIoTestDialog::SetTestDialog(TestDialogSlot slot, TestDialogLink* dialog) {
    testDialogs_[static_cast<size_t>(slot)] = dialog;
}

TestDialogLink* RobotIoTestDialog::TestDialog(TestDialogSlot slot) const {
    return testDialogs_[static_cast<size_t>(slot)];
}

// Drops the references without deleting anything; a later tick then finds no dialog to call.
void RobotIoTestDialog::OnDestroy() { testDialogs_.fill(nullptr); }

}  // namespace ktmox::center

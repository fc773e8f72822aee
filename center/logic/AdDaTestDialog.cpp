/*
 * Runs the logic of a dialog that shows A/D readings and sets D/A outputs, reaching its controls
 * only through a ControlSurface and the board through AdReadData and DaWriteData. OnInitDialog
 * must run first, since it sets the per-channel state that the handlers compare against. A D/A
 * value enters by edit, slider or automatic ramp, and each path brings the other controls into
 * line before writing to an enabled channel. Tick advances the ramp, then polls the enabled A/D
 * channels.
 */
#include "AdDaTestDialog.h"

#include "DataExchange.h"
#include "KtMoxPci.h"
#include "TextFormat.h"

namespace ktmox::center {

// Row n belongs to channel n, counted from 0. The ids follow no regular step, so they have to be
// looked up rather than computed.
const std::array<AdChannelIds, kAnalogChannels> kAdChannelIds = {{
    {1001, 1000, 1069, 1002}, {1007, 1006, 1070, 1010}, {1085, 1008, 1071, 1011}, {1087, 1086, 1072, 1012},
    {1089, 1088, 1073, 1003}, {1091, 1090, 1074, 1021}, {1093, 1092, 1075, 1025}, {1095, 1094, 1076, 1026},
    {1097, 1096, 1077, 1004}, {1099, 1098, 1078, 1027}, {1101, 1100, 1079, 1028}, {1103, 1102, 1080, 1031},
    {1105, 1104, 1081, 1005}, {1107, 1106, 1082, 1037}, {1109, 1108, 1083, 1039}, {1111, 1110, 1084, 1040},
}};

const std::array<DaChannelIds, kAnalogChannels> kDaChannelIds = {{
    {1112, 1020, 1009, 1016}, {1113, 1022, 1013, 1017}, {1114, 1023, 1014, 1018}, {1115, 1024, 1015, 1019},
    {1116, 1047, 1029, 1034}, {1117, 1048, 1030, 1035}, {1118, 1049, 1032, 1036}, {1119, 1050, 1033, 1038},
    {1120, 1057, 1053, 1041}, {1121, 1058, 1054, 1042}, {1122, 1059, 1055, 1043}, {1123, 1060, 1056, 1044},
    {1124, 1065, 1061, 1045}, {1125, 1066, 1062, 1046}, {1126, 1067, 1063, 1051}, {1127, 1068, 1064, 1052},
}};

namespace {

struct SliderSettings {
    int tickEvery, page, line;
};
constexpr SliderSettings kAdSlider = {512, 256, 4};
constexpr SliderSettings kDaSlider = {256, 128, 4};
constexpr int kRampStep = 20;

void SetUpSlider(ControlSurface& surface, int id, const SliderSettings& settings) {
    surface.SetRange(id, kAnalogMin, kAnalogMax);
    surface.SetTickFrequency(id, settings.tickEvery);
    surface.SetPageStep(id, settings.page);
    surface.SetLineStep(id, settings.line);
    surface.SetPosition(id, 0);
}

}  // namespace

// Shared by all instances and not reset in OnInitDialog, so a reopened dialog continues the ramp
// where it stopped.
int32_t AdDaTestDialog::autoDaValue = 0;

// 2048 counts stand for 10 V: 1024 gives 5.000 and -2048 gives -10.000, which fills the seven
// columns.
std::string VoltsText(int32_t count) { return Format("%7.3f", count / 2048.0 * 10.0); }

std::string CountText(int32_t count) { return Format("%i", static_cast<int>(count)); }

AdDaTestDialog::AdDaTestDialog(ControlSurface& surface) : surface_(surface) {}

void AdDaTestDialog::OnInitDialog() {
    surface_.Beep();
    for (int n = 0; n < kAnalogChannels; ++n) {
        const AdChannelIds& ids = kAdChannelIds[n];
        adEnabled[n] = 0;
        SetUpSlider(surface_, ids.slider, kAdSlider);
        surface_.SetText(ids.count, "0");
        surface_.SetText(ids.volt, "0");
        surface_.SetText(kDaChannelIds[n].volt, "0");
        adLast[n] = 0;
    }
    for (int n = 0; n < kAnalogChannels; ++n) {
        const DaChannelIds& ids = kDaChannelIds[n];
        daEnabled[n] = 0;
        SetUpSlider(surface_, ids.slider, kDaSlider);
        surface_.SetTextLimit(ids.edit, kDaEditChars);
        surface_.SetText(ids.edit, "0");
        daLastPos[n] = 0;
        daValue[n] = 0;
        // Written although the channel has just been disabled, so the outputs start at zero like
        // the controls.
        DaWriteData(n, 0);
    }
    autoDaOn = 0;
    tickActive = 1;
}

void AdDaTestDialog::ToggleAdChannel(int n) { adEnabled[n] ^= 1; }

void AdDaTestDialog::ToggleDaChannel(int n) {
    daEnabled[n] ^= 1;
    // Changes made while the channel was off moved only the controls, so enabling sends the
    // slider's position. Disabling writes nothing, and the output keeps its last value.
    if (daEnabled[n] == 1) DaWriteData(n, surface_.GetPosition(kDaChannelIds[n].slider));
}

bool AdDaTestDialog::ReadFields() {
    // A prompt moves the focus, which can bring a handler back in here; the nested call fails
    // quietly instead of prompting again.
    if (exchanging_) return false;
    exchanging_ = true;
    bool ok = true;
    for (int n = 0; n < kAnalogChannels && ok; ++n) {
        ok = ExchangeIntInRange(surface_, kDaChannelIds[n].edit, daValue[n], kAnalogMin, kAnalogMax);
    }
    exchanging_ = false;
    return ok;
}

void AdDaTestDialog::CommitDaEdit(int n) {
    if (!ReadFields()) return;
    int32_t v = daValue[n];
    // Compared with daLastPos because ReadFields has already overwritten daValue, for the other
    // channels too.
    if (v == daLastPos[n]) return;
    daLastPos[n] = v;
    surface_.SetPosition(kDaChannelIds[n].slider, v);
    surface_.SetText(kDaChannelIds[n].volt, VoltsText(v));
    if (daEnabled[n] == 1) DaWriteData(n, v);
}

void AdDaTestDialog::OnDaSliderMoved(int n) {
    int32_t p = surface_.GetPosition(kDaChannelIds[n].slider);
    daLastPos[n] = p;
    // After CommitDaEdit moves the slider, daValue already equals the position, so a move reported
    // from there ends here without a second write.
    if (p == daValue[n]) return;
    daValue[n] = p;
    surface_.SetText(kDaChannelIds[n].edit, CountText(p));
    surface_.SetText(kDaChannelIds[n].volt, VoltsText(p));
    if (daEnabled[n] == 1) DaWriteData(n, p);
}

void AdDaTestDialog::ToggleAutoDa() { autoDaOn ^= 1; }

void AdDaTestDialog::Tick() {
    if (autoDaOn == 1) AutoDaStep();
    ReadAdChannels();
}

bool AdDaTestDialog::DaEditBeingTyped() const {
    for (int n = 0; n < kAnalogChannels; ++n) {
        const int edit = kDaChannelIds[n].edit;
        // The comparison is of text, so "007" counts as unfinished while daValue is 7.
        if (surface_.HasFocus(edit)) return surface_.GetText(edit) != CountText(daValue[n]);
    }
    return false;
}

// The step commits, so it validates every edit: a number half typed ("", "-")
// would be refused on each tick, a prompt after every OK. The ramp waits while the
// user types, and goes on once the edit is left with a good value.
void AdDaTestDialog::AutoDaStep() {
    if (exchanging_ || DaEditBeingTyped()) return;
    for (int n = 0; n < kAnalogChannels; ++n) {
        if (daEnabled[n] == 0) continue;
        surface_.SetText(kDaChannelIds[n].edit, CountText(autoDaValue));
        // daLastPos keeps the old value, which lets CommitDaEdit see a change and write it.
        daValue[n] = autoDaValue;
        CommitDaEdit(n);
        // The ramp advances per enabled channel, not per tick: with two enabled, one tick gives
        // them 100 and 120, the next 140 and 160.
        autoDaValue += kRampStep;
        if (autoDaValue > kAnalogMax) autoDaValue = kAnalogMin;
    }
}

void AdDaTestDialog::ReadAdChannels() {
    // Counting down leaves the lowest failing channel in the status text when several fail.
    for (int n = kAnalogChannels - 1; n >= 0; --n) {
        if (adEnabled[n] == 0) continue;
        int32_t count = 0;
        if (AdReadData(n, &count) == 0) {
            surface_.Beep();
            surface_.SetText(adda_ids::kStatus, Format("AdRead error, ch=%i", n + 1));
            continue;
        }
        if (count == adLast[n]) continue;
        const AdChannelIds& ids = kAdChannelIds[n];
        adLast[n] = count;
        surface_.SetPosition(ids.slider, count);
        surface_.SetText(ids.count, CountText(count));
        surface_.SetText(ids.volt, VoltsText(count));
    }
}

void AdDaTestDialog::OnCancel() {
    tickActive = 0;
    autoDaOn = 0;
}

bool AdDaTestDialog::OnOk() {
    // A refused edit leaves the dialog and its ramp running. Accepted values reach daValue but are
    // not written to the board here.
    if (!ReadFields()) return false;
    tickActive = 0;
    autoDaOn = 0;
    return true;
}

}  // namespace ktmox::center

/*
 * Builds two panels of channel rows, joins their signals to logic_ and lets the logic decide what
 * a click, an edit or a slider move does. The logic works on the controls through surface_, and
 * the controls carry their numeric id as object name. A/D rows show values and take a toggle; D/A
 * rows also take a value by edit or slider. Closing passes through the logic first: it can refuse
 * OK but not Cancel.
 */
#include "AdDaTestWindow.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "FocusLeave.h"
#include "ReadOut.h"
#include "TestDialogControls.h"
#include "TextRoom.h"
#include "TrackBar.h"

namespace ktmox::center {

namespace {

// The texts a read-out can show: every count, and the volts of every count.
QStringList WidestCounts() {
    // The two ends of the range stand in for the counts between them, so a read-out is given room
    // once and need not grow as values change.
    return {QString::fromStdString(CountText(kAnalogMin)), QString::fromStdString(CountText(kAnalogMax))};
}
QStringList WidestVolts() {
    return {QString::fromStdString(VoltsText(kAnalogMin)), QString::fromStdString(VoltsText(kAnalogMax))};
}

// Read-outs and track bars change on every tick while their channel's input
// moves: they are the kinds that cost little to change (ReadOut, TrackBar).
QLabel* MakeReadOut(QWidget* parent, int id, const QStringList& widest) {
    auto* label = new ReadOut(QStringLiteral("0"), widest, parent);
    label->setObjectName(IdName(id));
    return label;
}

// With an alignment the grid leaves a read-out at its own size instead of stretching it over the
// cell, and sets it against the right edge.
constexpr Qt::Alignment kReadOutPlace = Qt::AlignRight | Qt::AlignVCenter;

// The slider's position is the count itself, so no scaling is needed between the two. A/D rows
// pass false for enabled, which makes the slider a display the user cannot move; D/A rows pass
// true.
QSlider* MakeSlider(QWidget* parent, int id, bool enabled) {
    auto* slider = new TrackBar(Qt::Horizontal, parent);
    slider->setObjectName(IdName(id));
    slider->setRange(kAnalogMin, kAnalogMax);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setEnabled(enabled);
    slider->setMinimumWidth(160);
    return slider;
}

// The "-2048" and "2047" marks above a column of track bars.
void AddScaleRow(QGridLayout* grid, int column) {
    // The stretch pushes the two marks to the ends of the column. They take grid row 0, which is
    // why the channel rows start at 1; the column passed in must be the one that holds the
    // sliders.
    auto* scale = new QHBoxLayout;
    scale->addWidget(new QLabel(QStringLiteral("-2048")));
    scale->addStretch();
    scale->addWidget(new QLabel(QStringLiteral("2047")));
    grid->addLayout(scale, 0, column);
}

}  // namespace

// surface_ is declared before logic_ in the class and so is built first; logic_ takes a reference
// to it.
AdDaTestWindow::AdDaTestWindow(QWidget* owner) : TestDialogWindow(owner), surface_(this), logic_(surface_) {
    setObjectName(QStringLiteral("130"));
    setWindowTitle(QStringLiteral("A/D D/A Test"));
    UseDialogFont(this, QStringLiteral("Courier"), 10);
    BuildControls();
}

void AdDaTestWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    layout->addLayout(columns);

    auto* adGroup = new QGroupBox(QStringLiteral("A/D"), this);
    adGroup->setObjectName(IdName(adda_ids::kAdGroup));
    auto* adGrid = new QGridLayout(adGroup);
    AddScaleRow(adGrid, 3);
    auto* daGroup = new QGroupBox(QStringLiteral("D/A"), this);
    auto* daGrid = new QGridLayout(daGroup);
    AddScaleRow(daGrid, 2);

    for (int n = 0; n < kAnalogChannels; ++n) {
        // Tables and logic count channels from 0, while rows and captions count from 1: n = 0 is
        // captioned "1" and sits in row 1, under the scale marks.
        const int row = n + 1;
        const QString caption = QString::number(n + 1);

        const AdChannelIds& ad = kAdChannelIds[n];
        QPushButton* adToggle = MakePushLikeCheck(adGroup, caption, ad.toggle);
        // n is captured by value because the loop variable is gone when the click arrives.
        connect(adToggle, &QPushButton::clicked, this, [this, n] { logic_.ToggleAdChannel(n); });
        adGrid->addWidget(adToggle, row, 0);
        adGrid->addWidget(MakeReadOut(adGroup, ad.count, WidestCounts()), row, 1, kReadOutPlace);
        adGrid->addWidget(MakeReadOut(adGroup, ad.volt, WidestVolts()), row, 2, kReadOutPlace);
        adGrid->addWidget(MakeSlider(adGroup, ad.slider, false), row, 3);

        const DaChannelIds& da = kDaChannelIds[n];
        QPushButton* daToggle = MakePushLikeCheck(daGroup, caption, da.toggle);
        connect(daToggle, &QPushButton::clicked, this, [this, n] { logic_.ToggleDaChannel(n); });
        daGrid->addWidget(daToggle, row, 0);
        QLineEdit* edit = MakeEdit(daGroup, da.edit);
        edit->setText(QStringLiteral("0"));
        edit->setMaxLength(kDaEditChars);
        edit->setFixedWidth(EditWidthForText(edit, QString::fromStdString(CountText(kAnalogMin))));
        // The typed value is committed when the user leaves the field, not on each keystroke, so a
        // half-typed number such as "-" does not reach the logic.
        OnFocusLeave(edit, [this, n] { logic_.CommitDaEdit(n); });
        daGrid->addWidget(edit, row, 1);
        QSlider* slider = MakeSlider(daGroup, da.slider, true);
        // Unlike clicked, valueChanged also fires when code moves the slider, unless its signals
        // are blocked. Setting the value it already has emits nothing, which ends a round of edit
        // and slider updating each other.
        connect(slider, &QSlider::valueChanged, this, [this, n] { logic_.OnDaSliderMoved(n); });
        daGrid->addWidget(slider, row, 2);
        daGrid->addWidget(MakeReadOut(daGroup, da.volt, WidestVolts()), row, 3, kReadOutPlace);
    }
    columns->addWidget(adGroup);
    columns->addWidget(daGroup);

    auto* bottom = new QHBoxLayout;
    QPushButton* autoDa = MakePushLikeCheck(this, QStringLiteral("Auto Da"), adda_ids::kAutoDa);
    connect(autoDa, &QPushButton::clicked, this, [this] { logic_.ToggleAutoDa(); });
    bottom->addWidget(autoDa);
    auto* status = new QLabel(this);
    status->setObjectName(IdName(adda_ids::kStatus));
    bottom->addWidget(status, 1);
    QPushButton* close = MakePushButton(this, QStringLiteral("Close"), adda_ids::kClose);
    connect(close, &QPushButton::clicked, this, &AdDaTestWindow::reject);
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

// When OnOk answers false, QDialog::accept is skipped and the window stays open.
void AdDaTestWindow::accept() {
    if (logic_.OnOk()) QDialog::accept();
}

// The logic hears of the cancel before the dialog closes and has no say in it. By default QDialog
// also calls reject for Escape and the title bar's close button, so this is not just the Close
// button's path.
void AdDaTestWindow::reject() {
    logic_.OnCancel();
    QDialog::reject();
}

}  // namespace ktmox::center

/*
 * Shows two groups of bit boxes of equal size, switchable outputs above and read-only inputs
 * below, and passes clicks to logic_. The constructor builds the output boxes, labels and buttons.
 * The input indicators come later: InitDialog settles the layout, hands the input group's
 * rectangle to logic_.Open, and logic_ works on the indicators through the PioIndicatorPanel
 * overrides. Output boxes are placed in group coordinates, while indicator rectangles arrive in
 * window coordinates and are shifted back. Both ways of ending the dialog close logic_ first.
 */
#include "PioTestWindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "TestDialogControls.h"

namespace ktmox::center {

namespace {

// The group size that gives the indicator rule a pitch of 24 by 30 pixels.
constexpr int kGroupWidth = 570;
constexpr int kGroupHeight = 180;
constexpr int kLabelWidth = 22;

// An indicator: pressed while its bit is 0; a click does not change it.
class IndicatorButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // QAbstractButton calls this on a click to toggle itself. With an empty body the state follows
    // setChecked, which SetIndicator uses.
    void nextCheckState() override {}
};

QGroupBox* MakeBitGroup(QWidget* parent, const QString& title, int id) {
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(IdName(id));
    group->setFixedSize(kGroupWidth, kGroupHeight);
    return group;
}

// "1", "8", "9", "16" ... at the ends of each half-row of the group's bit rectangles.
void AddRowLabels(QGroupBox* group, const std::array<ClientRect, kPioBits>& rects) {
    // Row 0 gives bits 0, 7, 8 and 15, labelled 1, 8, 9 and 16.
    for (int row = 0; row < kPioPorts; ++row) {
        const int first = row * kPioPortBits;
        const struct {
            int bit;
            bool leftOfBox;
        } ends[] = {{first, true}, {first + 7, false}, {first + 8, true}, {first + 15, false}};
        for (const auto& end : ends) {
            const ClientRect& box = rects[end.bit];
            auto* label = new QLabel(QString::number(end.bit + 1), group);
            label->setAlignment(end.leftOfBox ? (Qt::AlignRight | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignVCenter));
            // A left label ends 2 pixels before its box: with box.left at 40 it starts at 40 - 22
            // - 2 = 16.
            const int x = end.leftOfBox ? box.left - kLabelWidth - 2 : box.right + 2;
            label->setGeometry(x, box.top, kLabelWidth, box.Height());
        }
    }
}

// The bit rectangles in the group's own coordinates.
std::array<ClientRect, kPioBits> GroupLocalLayout() {
    return LayoutPioIndicators(ClientRect{0, 0, kGroupWidth, kGroupHeight});
}

}  // namespace

// logic_ receives the surface and this panel while the window is still under construction, so
// neither may be used to reach a control before BuildControls has run.
PioTestWindow::PioTestWindow(QWidget* owner) : TestDialogWindow(owner), surface_(this), logic_(surface_, *this) {
    setObjectName(QStringLiteral("133"));
    setWindowTitle(QStringLiteral("PIO Test"));
    UseDialogFont(this, QStringLiteral("Courier"), 10);
    BuildControls();
}

void PioTestWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    const auto rects = GroupLocalLayout();

    QGroupBox* outputs = MakeBitGroup(this, QStringLiteral("PIO Output"), pio_ids::kOutputGroup);
    AddRowLabels(outputs, rects);
    for (int bit = 0; bit < kPioBits; ++bit) {
        auto* box = new QRadioButton(outputs);
        box->setObjectName(IdName(PioOutputId(bit)));
        // Each box is its own group, so it changes alone.
        box->setAutoExclusive(false);
        box->setGeometry(ToQRect(rects[bit]));
        // The clicked signal comes from the user and not from setChecked, so a state written by
        // the program does not return as a toggle. Boxes from kPioSwitchableBits up get no
        // handler.
        if (bit < kPioSwitchableBits) {
            connect(box, &QRadioButton::clicked, this, [this, bit] { logic_.ToggleOutputBit(bit); });
        }
    }
    layout->addWidget(outputs);

    inputGroup_ = MakeBitGroup(this, QStringLiteral("PIO Input"), pio_ids::kInputGroup);
    AddRowLabels(inputGroup_, rects);
    layout->addWidget(inputGroup_);

    auto* bottom = new QHBoxLayout;
    auto* wordTransfer = new QCheckBox(QStringLiteral("WORD Transfer"), this);
    wordTransfer->setObjectName(IdName(pio_ids::kWordTransfer));
    bottom->addWidget(wordTransfer);
    bottom->addStretch();

    QPushButton* manual = MakePushButton(this, QStringLiteral("Manual Test"), pio_ids::kManualTest);
    manual->hide();
    connect(manual, &QPushButton::clicked, this, [this] { logic_.PollInputs(); });
    QPushButton* ok = MakePushButton(this, QStringLiteral("OK"), pio_ids::kOk);
    ok->setDefault(true);
    ok->hide();
    connect(ok, &QPushButton::clicked, this, &PioTestWindow::accept);
    QPushButton* close = MakePushButton(this, QStringLiteral("Close"), pio_ids::kClose);
    connect(close, &QPushButton::clicked, this, &PioTestWindow::reject);
    bottom->addWidget(manual);
    bottom->addWidget(ok);
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

void PioTestWindow::InitDialog() {
    // The indicator rule works on the group's rectangle as laid out.
    layout()->activate();
    logic_.Open(ClientRectOf(inputGroup_, this));
}

void PioTestWindow::CreateIndicator(int bit, const ClientRect& rect) {
    auto* indicator = new IndicatorButton(inputGroup_);
    // The indicators share this one name, so a lookup by id cannot tell them apart; indicators_
    // does, by bit.
    indicator->setObjectName(IdName(pio_ids::kIndicator));
    indicator->setCheckable(true);
    indicator->setFocusPolicy(Qt::NoFocus);
    indicator->setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // The rectangle is in window coordinates, but the indicator is a child of the group. With the
    // group's corner at (10, 200), a rectangle at (50, 230) moves to (40, 30).
    const QPoint origin = inputGroup_->mapTo(this, QPoint(0, 0));
    indicator->setGeometry(ToQRect(rect).translated(-origin));
    // A child added to a parent that is already visible stays hidden until it is shown.
    indicator->show();
    indicators_[bit] = indicator;
}

void PioTestWindow::SetIndicator(int bit, bool pressed, const std::string& caption) {
    QAbstractButton* indicator = indicators_[bit];
    // Null until CreateIndicator has run for this bit, and again once the widget is destroyed,
    // because the array holds QPointers.
    if (indicator == nullptr) return;
    indicator->setText(QString::fromStdString(caption));
    indicator->setChecked(pressed);
}

void PioTestWindow::EnableIndicator(int bit, bool enabled) {
    if (QAbstractButton* indicator = indicators_[bit]) indicator->setEnabled(enabled);
}

void PioTestWindow::accept() {
    logic_.Close();
    TestDialogWindow::accept();
}

void PioTestWindow::reject() {
    logic_.Close();
    TestDialogWindow::reject();
}

}  // namespace ktmox::center

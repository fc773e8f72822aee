/*
 * Builds four PWM groups and a table of encoder rows, and connects their controls to operations on
 * logic_ and its encoder panel. Repeated controls are named by a base id plus a group, channel or
 * encoder index, which is how surface_ finds them by id. The signal handlers pass on that index
 * and not the new value. InitDialog opens logic_ once the constructor has made the controls.
 * Accepting closes the window when logic_.Ok() agrees, while rejecting cancels logic_ and closes
 * regardless.
 */
#include "PwmEncTestWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <limits>

#include "CommandStatus.h"
#include "FocusLeave.h"
#include "TestDialogControls.h"
#include "TextRoom.h"
#include "UpDownControl.h"

namespace ktmox::center {

namespace {

QLabel* Heading(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

PwmEncTestWindow::PwmEncTestWindow(QWidget* owner, const HighResClock& clock)
    : TestDialogWindow(owner), surface_(this), logic_(surface_, clock) {
    setObjectName(QStringLiteral("131"));
    setWindowTitle(QStringLiteral("PWM/ENC Test"));
    UseDialogFont(this, QStringLiteral("Courier"), 10);

    auto* layout = new QVBoxLayout(this);
    auto* panels = new QHBoxLayout;
    panels->addWidget(BuildPwmPanel());
    panels->addWidget(BuildEncoderPanel());
    layout->addLayout(panels);

    auto* bottom = new QHBoxLayout;
    QLineEdit* status = MakeEdit(this, kStatusFieldId, false);
    status->setAlignment(Qt::AlignLeft);
    // A hidden widget takes no room in a Qt layout, so the stretch and the Close button fill the
    // row until the field is made visible.
    status->hide();
    bottom->addWidget(status, 1);
    bottom->addStretch();
    QPushButton* ok = MakePushButton(this, QStringLiteral("OK"), pwm_ids::kOk);
    ok->setDefault(true);
    ok->hide();
    connect(ok, &QPushButton::clicked, this, &PwmEncTestWindow::accept);
    QPushButton* close = MakePushButton(this, QStringLiteral("Close"), pwm_ids::kClose);
    connect(close, &QPushButton::clicked, this, &PwmEncTestWindow::reject);
    bottom->addWidget(ok);
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

QGroupBox* PwmEncTestWindow::BuildPwmPanel() {
    auto* panel = new QGroupBox(QStringLiteral("PWM"), this);
    auto* grid = new QGridLayout(panel);
    // Channels 1-4 top left, 5-8 top right, 9-12 bottom left, 13-16 bottom right.
    for (int g = 0; g < kPwmGroups; ++g) grid->addWidget(BuildPwmGroup(g), g / 2, g % 2);
    return panel;
}

// Two index schemes meet here: the list, track bar, divisor and frequency use the group number g,
// while duty, spin and enable use the channel number ch. The handlers capture these by value,
// since the locals are gone when a signal fires.
QWidget* PwmEncTestWindow::BuildPwmGroup(int g) {
    // The window is just the first parent; adding the frame to the panel's grid moves it under the
    // panel.
    auto* frame = new QGroupBox(this);
    auto* layout = new QHBoxLayout(frame);

    auto* divisorColumn = new QVBoxLayout;
    auto* channelRow = new QHBoxLayout;
    channelRow->addWidget(new QLabel(QStringLiteral("Ch ="), frame));
    auto* list = new QComboBox(frame);
    list->setObjectName(IdName(pwm_ids::kChannelListBase + g));
    // Group 1 lists channels 5 to 8: 1 * 4 + 0 + 1 up to 1 * 4 + 3 + 1.
    for (int p = 0; p < kPwmChannelsPerGroup; ++p) list->addItem(QString::number(g * kPwmChannelsPerGroup + p + 1));
    // Connected after the list is filled, because the first item added to an empty combo box
    // becomes current and emits this signal. Connected earlier, it would call logic_ in the middle
    // of construction.
    connect(list, &QComboBox::currentIndexChanged, this, [this, g] { logic_.SelectPwmChannel(g); });
    channelRow->addWidget(list);
    divisorColumn->addLayout(channelRow);

    divisorColumn->addWidget(new QLabel(QStringLiteral("40KHz"), frame), 0, Qt::AlignHCenter);
    auto* bar = new QSlider(Qt::Vertical, frame);
    bar->setObjectName(IdName(pwm_ids::kTrackBarBase + g));
    bar->setTickPosition(QSlider::TicksLeft);
    // Position 0 at the top, as the board's divisor track bars read.
    bar->setInvertedAppearance(true);
    // Makes keys and wheel match the inverted picture: moving up lowers the value, towards
    // position 0 at the top.
    bar->setInvertedControls(true);
    bar->setMinimumHeight(120);
    // Runs on each change of value, also during a drag. Positions set through surface_ do not
    // arrive here, as it blocks the slider's signals while it sets them.
    connect(bar, &QSlider::valueChanged, this, [this, g] { logic_.OnPwmSliderMoved(g); });
    // The release reports once more, so the handler also runs at the end of a drag whose last move
    // changed nothing.
    connect(bar, &QSlider::sliderReleased, this, [this, g] { logic_.OnPwmSliderMoved(g); });
    divisorColumn->addWidget(bar, 1, Qt::AlignHCenter);

    auto* divisorRow = new QHBoxLayout;
    divisorRow->addWidget(new QLabel(QStringLiteral("D ="), frame));
    QLineEdit* divisor = MakeEdit(frame, pwm_ids::kDivisorBase + g, false);
    DigitsOnly(divisor);
    divisor->setFixedWidth(48);
    // The divisor is committed when the field is left, not at each key, so half-typed numbers do
    // not reach logic_. The duty fields below work the same way.
    OnFocusLeave(divisor, [this, g] { logic_.CommitDivisorEdit(g); });
    divisorRow->addWidget(divisor);
    divisorColumn->addLayout(divisorRow);
    auto* frequency = new QLabel(QStringLiteral("KHz"), frame);
    frequency->setObjectName(IdName(pwm_ids::kFrequencyBase + g));
    divisorColumn->addWidget(frequency);
    layout->addLayout(divisorColumn);

    auto* channels = new QGridLayout;
    channels->addWidget(Heading(frame, "Duty"), 0, 0, 1, 2);
    channels->addWidget(Heading(frame, "Enable"), 0, 2);
    for (int p = 0; p < kPwmChannelsPerGroup; ++p) {
        // Channel numbers count from 0 in the code and from 1 on screen: group 2, place 1 is
        // channel 9, and its button reads 10.
        const int ch = g * kPwmChannelsPerGroup + p;
        QLineEdit* duty = MakeEdit(frame, pwm_ids::kDutyBase + ch, false);
        DigitsOnly(duty);
        duty->setFixedWidth(48);
        OnFocusLeave(duty, [this, ch] { logic_.CommitDutyEdit(ch); });
        auto* spin = new UpDownControl(duty, frame);
        spin->setObjectName(IdName(pwm_ids::kSpinBase + ch));
        QPushButton* enable = MakePushLikeCheck(frame, QString::number(ch + 1), pwm_ids::kEnableBase + ch);
        enable->setFixedWidth(40);
        connect(enable, &QPushButton::clicked, this, [this, ch] { logic_.TogglePwmChannel(ch); });
        channels->addWidget(duty, p + 1, 0);
        channels->addWidget(spin, p + 1, 1);
        channels->addWidget(enable, p + 1, 2);
    }
    // Headings take row 0 and the channels rows 1 to 4. The empty row 5 absorbs spare height,
    // which keeps the channel rows together at the top.
    channels->setRowStretch(kPwmChannelsPerGroup + 1, 1);
    layout->addLayout(channels);
    return frame;
}

QGroupBox* PwmEncTestWindow::BuildEncoderPanel() {
    // Must be set before the rows are built, since BuildEncoderRow parents its controls to
    // encFrame_.
    encFrame_ = new QGroupBox(QStringLiteral("ENC"), this);
    encFrame_->setObjectName(IdName(enc_ids::kFrame));
    auto* layout = new QVBoxLayout(encFrame_);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(1);
    // The order must match the column numbers used in BuildEncoderRow. Row 0 holds the headings,
    // so encoder e sits in row e + 1.
    const char* headings[] = {"Enable", "Counter", "Mode", "Clear", "ZPhase"};
    for (int column = 0; column < 5; ++column) grid->addWidget(Heading(encFrame_, headings[column]), 0, column);
    for (int e = 0; e < kEncoders; ++e) BuildEncoderRow(grid, e);
    layout->addLayout(grid);

    auto* zPole = new QCheckBox(QStringLiteral("Z Pole"), encFrame_);
    zPole->setObjectName(IdName(enc_ids::kZPole));
    zPole->setLayoutDirection(Qt::RightToLeft);  // text left of the box
    connect(zPole, &QCheckBox::clicked, this, [this] { logic_.Encoders().ToggleZPole(); });
    layout->addWidget(zPole, 0, Qt::AlignLeft);

    auto* writeRow = new QHBoxLayout;
    QLineEdit* value = MakeEdit(encFrame_, enc_ids::kWriteValue, false);
    value->setAlignment(Qt::AlignLeft);
    writeRow->addWidget(value, 1);
    auto* target = new QComboBox(encFrame_);
    target->setObjectName(IdName(enc_ids::kWriteTarget));
    target->setEditable(true);
    // Text typed into the box and confirmed with Enter is not added to the list, which stays at
    // the encoder numbers followed by ALL.
    target->setInsertPolicy(QComboBox::NoInsert);
    for (int e = 0; e < kEncoders; ++e) target->addItem(QString::number(e + 1));
    target->addItem(QStringLiteral("ALL"));
    // Adding the first item has made it current. Dropping the selection and the text leaves the
    // target blank, so encoder 1 is not preselected for a write.
    target->setCurrentIndex(-1);
    target->setEditText(QString());
    writeRow->addWidget(target);
    QPushButton* write = MakePushButton(encFrame_, QStringLiteral("Write"), enc_ids::kWrite);
    connect(write, &QPushButton::clicked, this, [this] { logic_.Encoders().WriteEncoder(); });
    writeRow->addWidget(write);
    layout->addLayout(writeRow);
    layout->addStretch();
    return encFrame_;
}

void PwmEncTestWindow::BuildEncoderRow(QGridLayout* grid, int e) {
    // The lambdas below capture this reference by reference, which binds them to the panel object
    // itself and not to the local name. They stay valid after this method returns, for as long as
    // the panel lives.
    EncoderPanel& encoders = logic_.Encoders();
    const int row = e + 1;
    QPushButton* enable = MakePushLikeCheck(encFrame_, QString::number(e + 1), enc_ids::kEnableBase + e);
    enable->setFixedWidth(40);
    connect(enable, &QPushButton::clicked, this, [&encoders, e] { encoders.ToggleEncoder(e); });
    grid->addWidget(enable, row, 0);

    QLineEdit* count = MakeEdit(encFrame_, enc_ids::kCountBase + e, true);
    // The counter takes focus by mouse click, and the Tab key passes over it.
    count->setFocusPolicy(Qt::ClickFocus);
    // A speed in diagnostic mode is the widest text: the full 32-bit signed range.
    FitEditToTexts(count, {QString::fromStdString(SpeedText(std::numeric_limits<int32_t>::min()))});
    UpperCase(count);
    grid->addWidget(count, row, 1);

    auto* mode = new QComboBox(encFrame_);
    mode->setObjectName(IdName(enc_ids::kModeBase + e));
    for (const char* name : kEncoderModeNames) mode->addItem(QString::fromLatin1(name));
    // As with the channel lists, connecting after the items are added keeps the automatic first
    // selection from reaching the encoder panel.
    connect(mode, &QComboBox::currentIndexChanged, this, [&encoders, e] { encoders.SelectEncoderMode(e); });
    grid->addWidget(mode, row, 2);

    QPushButton* clear = MakePushButton(encFrame_, QStringLiteral("C"), enc_ids::kClearBase + e);
    clear->setFixedWidth(28);
    connect(clear, &QPushButton::clicked, this, [&encoders, e] { encoders.ClearEncoder(e); });
    grid->addWidget(clear, row, 3, Qt::AlignHCenter);

    auto* zPhase = new QCheckBox(encFrame_);
    zPhase->setObjectName(IdName(enc_ids::kZPhaseBase + e));
    connect(zPhase, &QCheckBox::clicked, this, [&encoders, e] { encoders.ToggleZPhase(e); });
    grid->addWidget(zPhase, row, 4, Qt::AlignHCenter);
}

void PwmEncTestWindow::InitDialog() { logic_.Open(); }

// Gets presses that the child widgets leave unhandled, such as those on a group box's empty area.
// The click point and the ENC frame's rectangle are both given relative to this window, so logic_
// can compare them directly. The base class gets the event in either case.
void PwmEncTestWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        const QPoint at = event->position().toPoint();
        logic_.Encoders().ToggleDiagnostics(at.x(), at.y(), ClientRectOf(encFrame_, this));
    }
    TestDialogWindow::mousePressEvent(event);
}

void PwmEncTestWindow::accept() {
    // When Ok() returns false the window stays open and the base class is not told.
    if (logic_.Ok()) TestDialogWindow::accept();
}

void PwmEncTestWindow::reject() {
    logic_.Cancel();
    TestDialogWindow::reject();
}

}  // namespace ktmox::center

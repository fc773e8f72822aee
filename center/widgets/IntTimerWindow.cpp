/*
 * Builds the external-interrupt panel, the timer panel and the bottom row, and passes the user's
 * clicks to logic_. An interrupt arrives as a posted event: event() unpacks it for the logic, the
 * logic asks for a bar's frame to be redrawn, and paintEvent then asks the logic for the bar's
 * rectangles and paints them. The frames in barFrames_ hold the places of the bars in the layout
 * and draw nothing themselves. Controls count inputs from 0, while bars and interrupt messages
 * count from 1.
 */
#include "IntTimerWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>
#include <limits>

#include "FocusLeave.h"
#include "InterruptMessage.h"
#include "ProgramInfo.h"
#include "TestDialogControls.h"
#include "TextRoom.h"

namespace ktmox::center {

namespace {

// The bar area is fixed in pixels, so resizing the window does not change a bar's scale. The width
// also serves the small frames of the timer panel.
constexpr int kBarWidth = 40;
constexpr int kBarHeight = 200;

QCheckBox* MakeCheck(QWidget* parent, const QString& caption, int id) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(IdName(id));
    return box;
}

// The three read-outs share one width: room for the widest counter a message can carry.
QLineEdit* MakeReadout(QWidget* parent, int id) {
    QLineEdit* edit = MakeEdit(parent, id, true);
    // The lowest intptr_t has a minus sign as well as the full number of digits: in decimal on a
    // 64-bit build, -9223372036854775808, 20 characters.
    edit->setFixedWidth(EditWidthForText(edit, QString::fromStdString(IrqCounterText(std::numeric_limits<intptr_t>::min()))));
    // Tab passes over the read-outs, yet a click still gives them the focus, so their text can be
    // selected and copied.
    edit->setFocusPolicy(Qt::ClickFocus);
    return edit;
}

}  // namespace

IntTimerWindow::IntTimerWindow(QWidget* owner) : TestDialogWindow(owner), surface_(this), logic_(surface_) {
    setObjectName(QStringLiteral("137"));
    setWindowTitle(QStringLiteral("Int/Timer Dialog"));
    // The font comes before the panels because MakeReadout fixes widths from measured text while
    // the controls are built.
    UseDialogFont(this, QStringLiteral("Courier New"), 10);

    auto* layout = new QVBoxLayout(this);
    auto* panels = new QHBoxLayout;
    panels->addWidget(BuildExternalPanel());
    panels->addWidget(BuildTimerPanel());
    layout->addLayout(panels);
    layout->addLayout(BuildBottomRow());
}

QGroupBox* IntTimerWindow::BuildExternalPanel() {
    auto* panel = new QGroupBox(QStringLiteral("External Int"), this);
    auto* grid = new QGridLayout(panel);
    for (int n = 0; n < kExtInputs; ++n) {
        // Captions, ids and columns use n from 0, but the same input is n + 1 for BarFrame and for
        // interrupt messages: EXT2 sits in column 2 and is bar 3.
        QPushButton* ext = MakePushLikeCheck(panel, QStringLiteral("EXT%1").arg(n), int_ids::kExtBase + n);
        // clicked fires for the user's action and not for setChecked, so the logic can set the
        // button's state without being called again.
        connect(ext, &QPushButton::clicked, this, [this, n] { logic_.ToggleExtInput(n); });
        grid->addWidget(ext, 0, n, Qt::AlignHCenter);

        // The bar's area: an empty, disabled frame the dialog paints over.
        auto* frame = new QWidget(panel);
        frame->setObjectName(IdName(int_ids::kBarFrameBase + n));
        frame->setFixedSize(kBarWidth, kBarHeight);
        frame->setEnabled(false);
        // Kept so that BarFrame can find the area later; the panel owns the widget.
        barFrames_[n] = frame;
        grid->addWidget(frame, 1, n, Qt::AlignHCenter);

        QCheckBox* pole = MakeCheck(panel, QStringLiteral("Pole%1").arg(n), int_ids::kPoleBase + n);
        connect(pole, &QCheckBox::clicked, this, [this, n] { logic_.TogglePole(n); });
        grid->addWidget(pole, 2, n);
        QCheckBox* edge = MakeCheck(panel, QStringLiteral("EDGE%1").arg(n), int_ids::kEdgeBase + n);
        connect(edge, &QCheckBox::clicked, this, [this, n] { logic_.ToggleEdge(n); });
        grid->addWidget(edge, 3, n);
    }
    return panel;
}

// The children are disabled in a loop at the end, once they exist; a control added after that loop
// would stay enabled. The panel itself is not disabled.
QGroupBox* IntTimerWindow::BuildTimerPanel() {
    auto* panel = new QGroupBox(QStringLiteral("Timer"), this);
    auto* grid = new QGridLayout(panel);
    for (int i = 0; i < kTimers; ++i) {
        // Timer ids come from tables, one entry per timer, and not from a base plus an offset as
        // in the external panel, so they need not be consecutive.
        QPushButton* button = MakePushLikeCheck(panel, QStringLiteral("Timer%1").arg(i), int_ids::kTimerButton[i]);
        connect(button, &QPushButton::clicked, this, [this, i] { logic_.ToggleTimer(i); });
        grid->addWidget(button, 0, i, Qt::AlignHCenter);

        auto* frame = new QWidget(panel);
        frame->setObjectName(IdName(int_ids::kTimerFrame[i]));
        frame->setFixedSize(kBarWidth, 8);
        grid->addWidget(frame, 1, i, Qt::AlignHCenter);

        grid->addWidget(new QLabel(QStringLiteral("0"), panel), 2, i, Qt::AlignHCenter);
        auto* bar = new QSlider(Qt::Vertical, panel);
        bar->setObjectName(IdName(int_ids::kTimerTrackBar[i]));
        bar->setTickPosition(QSlider::TicksBothSides);
        bar->setInvertedAppearance(true);  // position 0 at the top
        // Turns the keys and the wheel round to match the inverted look: Page Up now lowers the
        // value, which moves the handle up towards 0.
        bar->setInvertedControls(true);
        bar->setMinimumHeight(140);
        // valueChanged also fires when code sets the bar, unless its signals are blocked, so this
        // can run although the user cannot move a disabled bar.
        connect(bar, &QSlider::valueChanged, this, [this, i] { logic_.PeriodFromTrackBar(i); });
        grid->addWidget(bar, 3, i, Qt::AlignHCenter);
        grid->addWidget(new QLabel(QStringLiteral("60000"), panel), 4, i, Qt::AlignHCenter);

        QLineEdit* period = MakeEdit(panel, int_ids::kTimerPeriod[i], false);
        DigitsOnly(period);
        period->setFixedWidth(64);
        OnFocusLeave(period, [this, i] { logic_.PeriodFromEdit(i); });
        grid->addWidget(period, 5, i, Qt::AlignHCenter);
    }
    // Nothing enables the timer panel: its controls exist but take no input.
    for (QWidget* child : panel->findChildren<QWidget*>()) child->setEnabled(false);
    return panel;
}

// The layout is returned without a parent, and the constructor's addLayout takes it over. Its
// widgets are made as children of the window from the start.
QLayout* IntTimerWindow::BuildBottomRow() {
    auto* grid = new QGridLayout;
    QCheckBox* message = MakeCheck(this, QStringLiteral("Enable Message"), int_ids::kEnableMessage);
    connect(message, &QCheckBox::clicked, this, [this] {
        // The window handle is read at the click, not stored earlier, because Qt may recreate the
        // native window and give it a new one. The message number is 0 when no event type could be
        // registered.
        logic_.ToggleIntMessages(static_cast<uintptr_t>(winId()), InterruptMessageNumber());
    });
    grid->addWidget(message, 0, 0);
    QCheckBox* graph = MakeCheck(this, QStringLiteral("Enable graph"), int_ids::kEnableGraph);
    connect(graph, &QCheckBox::clicked, this, [this] { logic_.ToggleGraph(); });
    grid->addWidget(graph, 1, 0);

    grid->addWidget(new QLabel(QStringLiteral("INTNUM"), this), 0, 1, Qt::AlignRight);
    grid->addWidget(MakeReadout(this, int_ids::kIntNum), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("INTCOUNTER"), this), 1, 1, Qt::AlignRight);
    grid->addWidget(MakeReadout(this, int_ids::kIntCounter), 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("INTBUFUSE"), this), 2, 1, Qt::AlignRight);
    grid->addWidget(MakeReadout(this, int_ids::kIntBufUse), 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("(%)"), this), 2, 3);

    grid->addWidget(MakePushButton(this, QStringLiteral("IRQ Test"), int_ids::kIrqTest), 0, 4);
    QPushButton* ok = MakePushButton(this, QStringLiteral("OK"), int_ids::kOk);
    ok->setDefault(true);
    ok->setEnabled(false);
    // Hidden and disabled, and accept is empty in this class, so the window is closed through
    // reject.
    ok->hide();
    grid->addWidget(ok, 1, 4);
    QPushButton* close = MakePushButton(this, QStringLiteral("&Close"), int_ids::kClose);
    connect(close, &QPushButton::clicked, this, &IntTimerWindow::reject);
    grid->addWidget(close, 2, 4);
    // Spare width goes to the column of the "(%)" label, which keeps the buttons in column 4 at
    // the right edge.
    grid->setColumnStretch(3, 1);
    return grid;
}

void IntTimerWindow::InitDialog() { logic_.Open(); }

ClientRect IntTimerWindow::BarFrame(int n) const {
    // n counts from 1: 1 gives barFrames_[0], while 0 or a number above kExtInputs gives an empty
    // rectangle instead of reading outside the array. The result is relative to the window, where
    // paintEvent draws, and not to the panel that holds the frame.
    if (n < 1 || n > kExtInputs) return {};
    return ClientRectOf(barFrames_[n - 1], this);
}

bool IntTimerWindow::event(QEvent* event) {
    // The type is registered at run time, so it is compared here and cannot be a case label. The
    // cast relies on that number being used for InterruptMessageEvent alone.
    if (event->type() == InterruptEventType()) {
        const auto* message = static_cast<InterruptMessageEvent*>(event);
        // The logic asks for its bar's frame to be redrawn; the frame is transparent,
        // so that repaints the dialog under it, where paintEvent draws the bar.
        logic_.HandleIrqMessage(message->W(), message->L());
        // The event is finished here; the base class does not see it.
        return true;
    }
    return TestDialogWindow::event(event);
}

// The base class paints first so that the bars end up on top. The bars are worked out again from
// the logic on each repaint, so nothing drawn has to be kept here.
void IntTimerWindow::paintEvent(QPaintEvent* event) {
    TestDialogWindow::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    const QBrush green(QColor(0, 255, 0));
    const QBrush white(Qt::white);
    for (int n = 1; n <= kExtInputs; ++n) {
        for (const IrqBarRect& part : logic_.DrawIrqBar(n, true, BarFrame(n))) {
            // A full bar leaves an empty part of no height: nothing to draw.
            if (part.rect.Height() <= 0 || part.rect.Width() <= 0) continue;
            painter.setBrush(part.green ? green : white);
            // A one-pixel outline inside the rectangle, as the platform draws it.
            const QRect rect = ToQRect(part.rect);
            // A one-pixel pen makes drawRect cover one pixel more than the rectangle's width and
            // height. A part of 40 by 200 is therefore passed as 39 by 199 and fills exactly its
            // 40 by 200 pixels.
            painter.drawRect(rect.adjusted(0, 0, -1, -1));
        }
    }
}

}  // namespace ktmox::center

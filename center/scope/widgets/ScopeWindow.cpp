/*
 * Builds the Scope window's controls, passes what they set to the session and the chart, and
 * exports the result as CSV or PNG. In the other direction a timer polls the session, and the
 * status line, board list and chart follow what it reports. The session holds the board, rate,
 * time base and signals; the scale lives in the controls and is read back from them. Where code
 * refills controls after the build, it blocks their signals so that no handler acts on a half-done
 * change.
 */
#include "ScopeWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QAction>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "ScopeClock.h"
#include "ScopeScale.h"
#include "ScopeStore.h"
#include "TitledMessageBox.h"

namespace ktmox::center::scope {

namespace {

QIcon Swatch(int signal) {
    QPixmap swatch(12, 12);
    swatch.fill(QColor::fromRgb(SignalColour(signal)));
    return QIcon(swatch);
}

QLabel* Caption(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

}  // namespace

// opened_ is declared before session_, so the wall clock is read just before the session and its
// monotonic clock are built. ExportCaption relies on the two starting together when it turns a
// sample's time into a date.
ScopeWindow::ScopeWindow(std::unique_ptr<SampleSource> source, QWidget* owner, const ScopeSettings& settings,
                         const ScaleSettings& scale, std::unique_ptr<EventSource> events)
    : QWidget(owner, Qt::Window),
      opened_(QDateTime::currentDateTime()),
      session_(std::make_unique<ScopeSession>(std::make_unique<MonotonicClock>(), std::move(source), settings,
                                              std::move(events))) {
    setObjectName(QStringLiteral("scope"));
    setWindowTitle(QStringLiteral("Scope"));
    BuildControls(scale);
    frame_.setInterval(kFramePeriodMs);
    connect(&frame_, &QTimer::timeout, this, &ScopeWindow::OnFrame);
    frame_.start();
}

// The members, session_ among them, are destroyed before QWidget deletes the child controls. A
// handler called by a dying control would therefore use a session that is gone, which is why the
// connections are cut here, after the controls have been read for saving.
ScopeWindow::~ScopeWindow() {
    frame_.stop();
    // The controls are still there: the base class deletes them after this.
    if (keep_) SaveScope({session_->Settings(), Scale(), saveGeometry()});
    // The base class deletes the controls next, and a field that loses the focus
    // then still signals (editingFinished): nothing may reach this window by then.
    for (QObject* control : findChildren<QObject*>()) control->disconnect(this);
}

// Each control gets its starting value before its signal is connected. The handlers use chart_,
// which stays null until near the end of this method, so a value set after connecting could call
// into a null chart.
void ScopeWindow::BuildControls(const ScaleSettings& scale) {
    const ScopeSettings& settings = session_->Settings();
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    layout->addLayout(bar);
    board_ = new QComboBox(this);
    board_->setObjectName(QStringLiteral("scopeBoard"));
    // The list changes after the first show ("1 (absent)"): the box follows it.
    board_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only the stored board is listed until the session reports which boards are present;
    // ShowBoards then refills the list. The board number travels as item data because an item's
    // index differs from it as soon as a lower board is missing.
    board_->addItem(QString::number(settings.board), settings.board);
    connect(board_, &QComboBox::currentIndexChanged, this, [this](int item) {
        session_->SetBoard(board_->itemData(item).toInt());
        chart_->update();
    });
    bar->addWidget(Caption(QStringLiteral("Board:"), this));
    bar->addWidget(board_);

    rate_ = new QComboBox(this);
    rate_->setObjectName(QStringLiteral("scopeRate"));
    for (int hz : kRatesHz) {
        rate_->addItem(QStringLiteral("%1 Hz").arg(hz), hz);
        // The index is set only on a match, so a rate that is not in the list would leave the
        // first entry showing.
        if (hz == settings.rateHz) rate_->setCurrentIndex(rate_->count() - 1);
    }
    connect(rate_, &QComboBox::currentIndexChanged, this,
            [this](int item) { session_->SetRate(rate_->itemData(item).toInt()); });
    bar->addWidget(Caption(QStringLiteral("Rate:"), this));
    bar->addWidget(rate_);

    timeBase_ = new QSpinBox(this);
    timeBase_->setObjectName(QStringLiteral("scopeTimeBase"));
    timeBase_->setRange(kMinTimeBaseS, kMaxTimeBaseS);
    timeBase_->setSuffix(QStringLiteral(" s"));
    timeBase_->setValue(settings.timeBaseS);
    connect(timeBase_, &QSpinBox::valueChanged, this, [this](int seconds) {
        session_->SetTimeBase(seconds);
        chart_->update();
    });
    bar->addWidget(Caption(QStringLiteral("Time base:"), this));
    bar->addWidget(timeBase_);

    pause_ = new QPushButton(QStringLiteral("Pause"), this);
    pause_->setObjectName(QStringLiteral("scopePause"));
    pause_->setCheckable(true);
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
        session_->SetPaused(paused);
        pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        chart_->update();
    });
    bar->addWidget(pause_);
    bar->addStretch();

    auto* csv = new QPushButton(QStringLiteral("Export CSV..."), this);
    csv->setObjectName(QStringLiteral("scopeExportCsv"));
    connect(csv, &QPushButton::clicked, this, &ScopeWindow::AskExportCsv);
    auto* png = new QPushButton(QStringLiteral("Export PNG..."), this);
    png->setObjectName(QStringLiteral("scopeExportPng"));
    connect(png, &QPushButton::clicked, this, &ScopeWindow::AskExportPng);
    // The exports and Close share the status line's row: the top row stays narrow.
    auto* foot = new QHBoxLayout;
    foot->addWidget(csv);
    foot->addWidget(png);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("scopeClose"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    foot->addWidget(close);
    auto* closing = new QAction(QStringLiteral("Close"), this);
    closing->setObjectName(QStringLiteral("scopeCloseAction"));
    closing->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    closing->setShortcutContext(Qt::WindowShortcut);
    connect(closing, &QAction::triggered, this, &QWidget::close);
    // Shortcuts work only for an action that belongs to a widget, and this one sits in no menu or
    // tool bar, so the window itself takes it.
    addAction(closing);

    auto* scaleBar = new QHBoxLayout;
    layout->addLayout(scaleBar);
    autoScale_ = new QCheckBox(QStringLiteral("Auto scale"), this);
    autoScale_->setObjectName(QStringLiteral("scopeAutoScale"));
    autoScale_->setChecked(scale.automatic);
    voltsMin_ = new QDoubleSpinBox(this);
    voltsMax_ = new QDoubleSpinBox(this);
    voltsMin_->setObjectName(QStringLiteral("scopeVoltsMin"));
    voltsMax_->setObjectName(QStringLiteral("scopeVoltsMax"));
    for (QDoubleSpinBox* box : {voltsMin_, voltsMax_}) {
        // The same limits as LoadScope uses for the stored volts; a wider range here would let a
        // value be saved that is cut at the next opening.
        box->setRange(-10.0, 10.0);
        box->setDecimals(3);
        box->setSingleStep(0.5);
        box->setSuffix(QStringLiteral(" V"));
    }
    voltsMin_->setValue(scale.volts.lo);
    voltsMax_->setValue(scale.volts.hi);
    countsMin_ = new QSpinBox(this);
    countsMax_ = new QSpinBox(this);
    countsMin_->setObjectName(QStringLiteral("scopeCountsMin"));
    countsMax_->setObjectName(QStringLiteral("scopeCountsMax"));
    for (QSpinBox* box : {countsMin_, countsMax_}) {
        // 0xFFFFFF is 16777215, the upper limit LoadScope puts on the stored counts.
        box->setRange(0, 0xFFFFFF);
        box->setSingleStep(100);
    }
    countsMin_->setValue(static_cast<int>(scale.counts.lo));
    countsMax_->setValue(static_cast<int>(scale.counts.hi));
    scaleBar->addWidget(autoScale_);
    scaleBar->addWidget(Caption(QStringLiteral("Fixed: A/D from"), this));
    scaleBar->addWidget(voltsMin_);
    scaleBar->addWidget(Caption(QStringLiteral("to"), this));
    scaleBar->addWidget(voltsMax_);
    scaleBar->addWidget(Caption(QStringLiteral("encoders from"), this));
    scaleBar->addWidget(countsMin_);
    scaleBar->addWidget(Caption(QStringLiteral("to"), this));
    scaleBar->addWidget(countsMax_);
    scaleBar->addStretch();
    connect(autoScale_, &QCheckBox::toggled, this, &ScopeWindow::ApplyScale);
    for (QDoubleSpinBox* box : {voltsMin_, voltsMax_}) {
        // valueChanged applies the scale while the user is still typing; the fields themselves are
        // corrected only at editingFinished, so the text does not change under the cursor.
        connect(box, &QDoubleSpinBox::valueChanged, this, &ScopeWindow::ApplyScale);
        connect(box, &QDoubleSpinBox::editingFinished, this, &ScopeWindow::ShowScaleUsed);
    }
    for (QSpinBox* box : {countsMin_, countsMax_}) {
        connect(box, &QSpinBox::valueChanged, this, &ScopeWindow::ApplyScale);
        connect(box, &QSpinBox::editingFinished, this, &ScopeWindow::ShowScaleUsed);
    }

    auto* body = new QHBoxLayout;
    layout->addLayout(body, 1);
    body->addWidget(BuildSignalPanel());
    chart_ = new ScopeChart(*session_, this);
    body->addWidget(chart_, 1);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("scopeStatus"));
    // The buttons are in this row already, so the label goes in at index 0 and its stretch pushes
    // them to the right.
    foot->insertWidget(0, status_, 1);
    layout->addLayout(foot);
    // The first call has to wait for chart_: it hands over the starting scale and greys out the
    // fixed fields if the scale is automatic.
    ApplyScale();
}

// Lays out one grid row per channel, with the A/D signal in column 0 and the other kind in column
// 1. Fills signalBoxes_, which ChooseSignals and the toggle handlers index by signal number.
QWidget* ScopeWindow::BuildSignalPanel() {
    auto* panel = new QGroupBox(QStringLiteral("Signals"), this);
    auto* grid = new QGridLayout(panel);
    grid->setVerticalSpacing(1);
    const SignalMask chosen = session_->Settings().chosen;
    for (int signal = 0; signal < kSignals; ++signal) {
        const SignalInfo info = SignalAt(signal);
        auto* box = new QCheckBox(QString::fromStdString(SignalName(signal)), panel);
        box->setObjectName(QStringLiteral("scopeSignal%1").arg(signal));
        box->setIcon(Swatch(signal));
        box->setChecked((chosen & SignalBit(signal)) != 0);
        connect(box, &QCheckBox::toggled, this, [this] {
            // The mask is rebuilt from all the boxes instead of flipping one bit, so the session's
            // choice cannot drift from what is ticked.
            SignalMask chosen = 0;
            for (int s = 0; s < kSignals; ++s) {
                if (signalBoxes_[s]->isChecked()) chosen |= SignalBit(s);
            }
            session_->SetSignals(chosen);
            chart_->update();
        });
        signalBoxes_[signal] = box;
        grid->addWidget(box, info.channel, info.kind == SignalKind::AdVolts ? 0 : 1);
    }
    // "All A/D" and "All ENC" add their signals to the chosen ones; "None" clears.
    struct Choice {
        const char* caption;
        const char* name;
        SignalMask added;
    };
    static const Choice kChoices[] = {
        {"All A/D", "scopeAllAd", kAdSignals},
        {"All ENC", "scopeAllEnc", kEncoderSignals},
        {"None", "scopeNone", 0},
    };
    auto* row = new QHBoxLayout;
    for (const Choice& choice : kChoices) {
        auto* button = new QPushButton(QString::fromLatin1(choice.caption), panel);
        button->setObjectName(QString::fromLatin1(choice.name));
        const SignalMask added = choice.added;
        connect(button, &QPushButton::clicked, this, [this, added] {
            // Zero has to be handled apart: or-ing it into the chosen signals would change
            // nothing, and "None" would not clear them.
            ChooseSignals(added == 0 ? 0 : session_->Settings().chosen | added);
        });
        row->addWidget(button);
    }
    grid->addLayout(row, kChannels, 0, 1, 2);
    // The empty row below the buttons takes the spare height, so the boxes stay close together in
    // a tall window.
    grid->setRowStretch(kChannels + 1, 1);
    return panel;
}

// With the boxes' signals blocked, the session gets one SetSignals with the final mask instead of
// one for every box that changes.
void ScopeWindow::ChooseSignals(SignalMask chosen) {
    for (int signal = 0; signal < kSignals; ++signal) {
        const QSignalBlocker quiet(signalBoxes_[signal]);
        signalBoxes_[signal]->setChecked((chosen & SignalBit(signal)) != 0);
    }
    session_->SetSignals(chosen);
    chart_->update();
}

// Returns the fields as they stand. While the user is typing, the lower end may be above the upper
// one; ShowScaleUsed puts that right afterwards.
ScaleSettings ScopeWindow::Scale() const {
    ScaleSettings scale;
    scale.automatic = autoScale_->isChecked();
    scale.volts = {voltsMin_->value(), voltsMax_->value(), true};
    scale.counts = {static_cast<double>(countsMin_->value()), static_cast<double>(countsMax_->value()), true};
    return scale;
}

// Disabled fields keep their numbers, and these still go to the chart and into the store, so the
// fixed range is there again when automatic scaling is switched off.
void ScopeWindow::ApplyScale() {
    const bool automatic = autoScale_->isChecked();
    for (QWidget* box : std::initializer_list<QWidget*>{voltsMin_, voltsMax_, countsMin_, countsMax_}) {
        box->setEnabled(!automatic);
    }
    chart_->SetScale(Scale());
}

void ScopeWindow::FitScreen() {
    const QScreen* shown = screen();
    if (shown == nullptr) return;
    const QRect room = shown->availableGeometry();
    // The frame the window manager adds is not known before the window shows: a margin for it.
    const QSize most = room.size() - QSize(40, 60);
    // The minimum size hint is itself cut to the room, so the size asked for never exceeds it. On
    // a free area of 1024 x 768 the limit is 984 x 708; a hint of 1200 x 650 then gives 984 x 650,
    // placed 20 from the left and 59 from the top.
    resize(sizeHint().boundedTo(most).expandedTo(minimumSizeHint().boundedTo(most)));
    move(room.topLeft() + QPoint((room.width() - width()) / 2, (room.height() - height()) / 2));
}

void ScopeWindow::ShowScaleUsed() {
    // Once typing is done the fields show the ends the chart uses: swapped, or
    // widened around equal ends.
    const ValueRange volts = FixedRange(voltsMin_->value(), voltsMax_->value(), kVoltsLimits);
    const ValueRange counts = FixedRange(countsMin_->value(), countsMax_->value(), kCountsLimits);
    for (auto [box, value] : {std::pair{voltsMin_, volts.lo}, std::pair{voltsMax_, volts.hi}}) {
        // Without the blocker, the first setValue would apply a pair with one end corrected and
        // the other not. For 5 and -2, to be shown as -2 and 5, that would be -2 and -2.
        // ApplyScale runs once at the end instead.
        const QSignalBlocker quiet(box);
        box->setValue(value);
    }
    for (auto [box, value] : {std::pair{countsMin_, counts.lo}, std::pair{countsMax_, counts.hi}}) {
        const QSignalBlocker quiet(box);
        box->setValue(static_cast<int>(std::lround(value)));
    }
    ApplyScale();
}

// Bit n of present stands for board n: a mask of 5 lists boards 0 and 2, and with board 2 current
// the item at index 1 is selected.
void ScopeWindow::ShowBoards(uint32_t present) {
    shownBoards_ = present;
    const int current = session_->Settings().board;
    // clear() and the first addItem both change the current index, which would otherwise make the
    // handler set a board nobody picked.
    const QSignalBlocker quiet(board_);
    board_->clear();
    int chosen = -1;
    for (int board = 0; board < 4; ++board) {
        if ((present & (1u << board)) == 0) continue;
        board_->addItem(QString::number(board), board);
        if (board == current) chosen = board_->count() - 1;
    }
    // Switching boards by itself is allowed only on the first report. With board 2 stored and only
    // board 0 present, the first call moves to board 0; if board 2 drops out later, it stays
    // selected as "2 (absent)".
    if (chosen < 0 && !boardsKnown_ && board_->count() > 0) {
        // The board asked for is not there at all: show the first one that is.
        chosen = 0;
        // The blocked signals keep the box's handler from running, so the session has to be told
        // directly.
        session_->SetBoard(board_->itemData(0).toInt());
    } else if (chosen < 0) {
        // Keep showing the board chosen, absent for now, until the user picks another.
        board_->addItem(QStringLiteral("%1 (absent)").arg(current), current);
        chosen = board_->count() - 1;
    }
    board_->setCurrentIndex(chosen);
    boardsKnown_ = true;
}

// Polling comes first, so that the boards, the status and the chart are brought up to date after
// the new samples are taken over.
void ScopeWindow::OnFrame() {
    const size_t taken = session_->Poll();
    const uint32_t present = session_->PresentBoards();
    // An empty mask leaves the list as it is, and an unchanged one skips the refill, so the list
    // is not rebuilt at every frame while the user has it open.
    if (present != 0 && present != shownBoards_) ShowBoards(present);
    const QString status = QString::fromStdString(session_->StatusText());
    const bool statusChanged = status != shownStatus_;
    if (statusChanged) {
        shownStatus_ = status;
        status_->setText(status);
    }
    // A frame with no new sample, event or status text does not refresh the chart.
    if (taken > 0 || session_->NewEvents() > 0 || statusChanged) chart_->Refresh();
}

// QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
// export leaves an existing file as it was. The steps stop at the first failure, and errorString()
// then tells the reason for that one.
bool ScopeWindow::ExportCsv(const QString& path, QString* error) {
    QSaveFile file(path);
    const std::string text = session_->VisibleCsv();
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit()) {
        if (error != nullptr) *error = file.errorString();
        return false;
    }
    return true;
}

// Sample times count seconds from the opening, so the date is opened_ plus that time in rounded
// milliseconds. A last sample at 12.3456 s adds 12346 ms and is printed as 12.346 s. With an empty
// history there is no last index to read, hence the early return.
QString ScopeWindow::ExportCaption() const {
    const ScopeSettings& settings = session_->Settings();
    QString caption = QStringLiteral("board %1, %2 Hz, ").arg(settings.board).arg(settings.rateHz);
    const ScopeHistory& history = session_->History();
    if (history.Size() == 0) return caption + QStringLiteral("no sample");
    const double last = history.Time(history.Size() - 1);
    return caption + QStringLiteral("last sample %1 (%2 s after opening)")
                         .arg(opened_.addMSecs(static_cast<qint64>(std::llround(last * 1000)))
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                         .arg(last, 0, 'f', 3);
}

// Image sizes are in device pixels, but painting is in logical units. At a ratio of 2, a 1600 x
// 800 chart and a font height of 17 give a strip of 25 units or 50 pixels, so the picture is 1600
// x 850 and the caption's box starts at (8, 400), 784 wide and 25 high.
QImage ScopeWindow::ExportPicture() {
    const QImage chart = chart_->Picture();
    const qreal ratio = chart.devicePixelRatio();
    const QFontMetrics metrics = fontMetrics();
    const int strip = metrics.height() + 8;
    QImage picture(chart.width(), chart.height() + static_cast<int>(std::lround(strip * ratio)), QImage::Format_RGB32);
    // Has to be set before the painter is created, which takes its scaling from the image.
    picture.setDevicePixelRatio(ratio);
    picture.fill(QColor(240, 240, 240));
    QPainter painter(&picture);
    painter.drawImage(QPointF(0, 0), chart);
    // A painter on an image does not start with the window's font, and the strip's height was
    // measured with that font.
    painter.setFont(font());
    painter.setPen(QColor(40, 40, 40));
    const QRectF below(8, chart.height() / ratio, chart.width() / ratio - 16, strip);
    painter.drawText(below, Qt::AlignLeft | Qt::AlignVCenter, ExportCaption());
    return picture;
}

bool ScopeWindow::ExportPng(const QString& path, QString* error) {
    // The format is named, so the file is a PNG whatever its extension. save() reports only
    // success or failure, hence the fixed reason below.
    if (!ExportPicture().save(path, "PNG")) {
        if (error != nullptr) *error = QStringLiteral("the picture could not be written");
        return false;
    }
    return true;
}

void ScopeWindow::Warn(const QString& text) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    // Has to come before exec(), since the spacer must be in the layout when the box works out its
    // size. The box's own event loop keeps the frame timer running, so sampling goes on behind the
    // warning.
    FitTitle(box);
    box.exec();
}

void ScopeWindow::AskExportCsv() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QStringLiteral("scope.csv"),
                                                      QStringLiteral("CSV files (*.csv)"));
    QString error;
    // An empty path means the user cancelled, which ends without a message. The data is collected
    // after the dialog closes, so the file holds what is visible then, not when the button was
    // pressed.
    if (!path.isEmpty() && !ExportCsv(path, &error)) {
        Warn(QStringLiteral("Cannot write %1: %2").arg(path, error));
    }
}

void ScopeWindow::AskExportPng() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export PNG"), QStringLiteral("scope.png"),
                                                      QStringLiteral("PNG pictures (*.png)"));
    QString error;
    // As with the CSV, the chart is drawn for the file only once a path has been chosen.
    if (!path.isEmpty() && !ExportPng(path, &error)) {
        Warn(QStringLiteral("Cannot write %1: %2").arg(path, error));
    }
}

}  // namespace ktmox::center::scope

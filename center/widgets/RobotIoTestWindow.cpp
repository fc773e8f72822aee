/*
 * Builds the main dialog and connects its buttons, fields and timers to logic_ and watchdog_.
 * These work on the controls through surface_, which finds each one by its decimal object name, so
 * a control without its id as name is out of their reach. The first show initialises the logic and
 * then starts the two timers; the destructor stops both before the logic is shut down. The board
 * number field is shared: the logic selects a board by it, and the watchdog row follows it.
 */
#include "RobotIoTestWindow.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "AboutDialog.h"
#include "AppIcon.h"
#include "FocusLeave.h"
#include "ScopeLauncher.h"
#include "TestDialogControls.h"
#include "TestDialogLaunchers.h"
#include "TextParse.h"

namespace ktmox::center {

using namespace main_ids;

namespace {

constexpr int kWatchdogRefreshMs = 500;
// Board numbers run from 0 to 3.
constexpr int32_t kBoards = 4;

// The type is tested before the cast, as only key events may be read as QKeyEvent. Qt reports the
// main key as Key_Return and the keypad's as Key_Enter.
bool IsEnter(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

RobotIoTestWindow::RobotIoTestWindow(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint),
      surface_(this),
      logic_(surface_),
      watchdog_(surface_, watchdogAccess_) {
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QStringLiteral("Robot IO Test"));
    UseDialogFont(this, QStringLiteral("Courier New"), 9);
    setWindowIcon(ApplicationIcon());
    BuildControls();

    // The timers are only set up here. They start in showEvent, so no tick reaches the logic
    // before OnInitDialog.
    timer_.setObjectName(IdName(kMainTimerId));
    timer_.setInterval(kMainTimerPeriodMs);
    connect(&timer_, &QTimer::timeout, this, [this] { logic_.OnMainTimer(); });
    watchdogTimer_.setInterval(kWatchdogRefreshMs);
    // The board is read again on every tick, so the row follows the number field without being
    // told of a change.
    connect(&watchdogTimer_, &QTimer::timeout, this, [this] { watchdog_.Show(SelectedBoard()); });
}

// Both timers stop first, so that no tick can call the logic once OnDestroy has run.
RobotIoTestWindow::~RobotIoTestWindow() {
    timer_.stop();
    watchdogTimer_.stop();
    // The test dialogs' objects live in their launchers, which have returned by now.
    logic_.OnDestroy();
}

void RobotIoTestWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);

    // The window's menu carries the About item in place of the system menu's.
    auto* menuBar = new QMenuBar(this);
    QMenu* view = menuBar->addMenu(QStringLiteral("&View"));
    QAction* scope = view->addAction(QStringLiteral("&Scope..."), this, [this] { scope::OpenScopeWindow(this); });
    scope->setObjectName(QStringLiteral("actionScope"));
    QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About Torvane..."), this, &RobotIoTestWindow::ShowAbout);
    layout->setMenuBar(menuBar);

    auto* heading = new QLabel(QStringLiteral("Robot IO(PCI) Control Center v1.00\n2001.7"), this);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    auto* body = new QHBoxLayout;
    layout->addLayout(body);

    auto* items = new QGroupBox(QStringLiteral("Test Item"), this);
    auto* itemsLayout = new QVBoxLayout(items);
    // One row makes one button: its caption, its id and the launcher a click runs. A click on PIO,
    // for example, calls RunPioTestDialog with logic_ and this window as owner.
    struct Launch {
        const char* caption;
        int id;
        void (*run)(RobotIoTestDialog&, QWidget*);
    };
    static const Launch kLaunches[] = {
        {"AD/DA", kAdDa, RunAdDaTestDialog},        {"PWM/ENC", kPwmEnc, RunPwmEncTestDialog},
        {"PIO", kPio, RunPioTestDialog},            {"INT/TIMER", kIntTimer, RunIntTimerDialog},
        {"Speed", kSpeed, RunLoopTestDialog},
    };
    for (const Launch& launch : kLaunches) {
        QPushButton* button = MakePushButton(items, QString::fromLatin1(launch.caption), launch.id);
        auto run = launch.run;
        connect(button, &QPushButton::clicked, this, [this, run] { run(logic_, this); });
        itemsLayout->addWidget(button);
    }
    itemsLayout->addStretch();
    body->addWidget(items);

    auto* info = new QGroupBox(QStringLiteral("Board info"), this);
    auto* grid = new QGridLayout(info);
    QLineEdit* baseAdr = AddField(grid, 0, QStringLiteral("BASEADR:"), kBaseAdr, QStringLiteral("HEX"));
    baseAdr->setReadOnly(true);
    QLineEdit* basePci = AddField(grid, 1, QStringLiteral("BASEPCI:"), kBasePci, QStringLiteral("HEX"));
    basePci->setReadOnly(true);
    // Tab skips this field, but a click still focuses it so that its text can be selected and
    // copied.
    basePci->setFocusPolicy(Qt::ClickFocus);
    QLineEdit* irq = AddField(grid, 2, QStringLiteral("PC_IRQ :"), kIrq, QStringLiteral("DEC"));
    irq->setReadOnly(true);
    DigitsOnly(irq);
    QLineEdit* moxNo = AddField(grid, 3, QStringLiteral("MOX NO:"), kMoxNo, QString());
    // AddField leaves its captions unnamed, so this one gets its id here for surface_ to find it.
    // The 3 must stay equal to the row given to AddField above, or another cell, or none, is
    // looked up.
    grid->itemAtPosition(3, 0)->widget()->setObjectName(IdName(kMoxNoLabel));
    QLineEdit* moxId = AddField(grid, 4, QStringLiteral("MOX ID:"), kMoxId, QString());
    UpperCase(moxId);
    QLineEdit* moxVer = AddField(grid, 5, QStringLiteral("MOX VER:"), kMoxVer, QString());
    moxVer->setReadOnly(true);
    UpperCase(moxVer);
    OnFocusLeave(baseAdr, [this] { logic_.CheckBaseAddressText(); });
    OnFocusLeave(moxId, [this] { logic_.SelectBoardById(); });
    OnFocusLeave(moxNo, [this] { logic_.SelectBoardByNumber(); });
    // These two fields carry two filters: the one from OnFocusLeave acts when the user leaves the
    // field, this window's own when Enter is pressed. Either way of ending an entry selects the
    // board.
    for (QLineEdit* watched : {moxNo, moxId}) watched->installEventFilter(this);
    body->addWidget(info, 1);

    auto* test = new QHBoxLayout;
    QPushButton* reset = MakePushButton(this, QStringLiteral("Reset"), kReset);
    connect(reset, &QPushButton::clicked, this, [this] { logic_.Reset(); });
    QPushButton* run = MakePushButton(this, QStringLiteral("Test"), kTest);
    connect(run, &QPushButton::clicked, this, [this] { logic_.RunBoardTest(); });
    test->addWidget(reset);
    test->addWidget(run);
    for (int id : {kPlainLoops, kPortLoops, kTestResult}) {
        QLineEdit* edit = MakeEdit(this, id, true);
        edit->setFocusPolicy(Qt::ClickFocus);  // no tab stop
        if (id != kTestResult) DigitsOnly(edit);
        test->addWidget(edit);
    }
    layout->addLayout(test);

    auto* watchdog = new QHBoxLayout;
    auto* watchdogState = new QLabel(QStringLiteral("Watchdog: unknown"), this);
    watchdogState->setObjectName(IdName(watchdog_ids::kState));
    QPushButton* clear = MakePushButton(this, QStringLiteral("Clear"), watchdog_ids::kClear);
    clear->setEnabled(false);
    connect(clear, &QPushButton::clicked, this, [this] { watchdog_.ClearBitten(SelectedBoard()); });
    watchdog->addWidget(watchdogState, 1);
    watchdog->addWidget(clear);
    layout->addLayout(watchdog);

    auto* startup = new QLabel(this);
    startup->setObjectName(IdName(kStartupMessage));
    layout->addWidget(startup);

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(IdName(kClose));
    // Enter in a field that does not consume the key presses this button and closes the window;
    // eventFilter keeps it away for the two board fields.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(close);
    layout->addLayout(closeRow);
}

// The grid must already be installed on its group box, which is taken from it as parent of the new
// widgets. An empty unit leaves column 2 of the row free.
QLineEdit* RobotIoTestWindow::AddField(QGridLayout* grid, int row, const QString& label, int id, const QString& unit) {
    QWidget* box = grid->parentWidget();
    grid->addWidget(new QLabel(label, box), row, 0);
    QLineEdit* edit = MakeEdit(box, id);
    grid->addWidget(edit, row, 1);
    if (!unit.isEmpty()) grid->addWidget(new QLabel(unit, box), row, 2);
    return edit;
}

// Board for the watchdog row, with 0 standing in for numbers out of range: 3 stays 3, while 4 or
// -1 gives 0.
int32_t RobotIoTestWindow::SelectedBoard() const {
    const int32_t board = ItemIntOrZero(surface_.GetText(kMoxNo));
    return board >= 0 && board < kBoards ? board : 0;
}

// Initialisation runs on the first show only; hiding and showing the window again leaves the logic
// and timers as they are. The watchdog is shown once directly, as its timer first fires half a
// second later.
void RobotIoTestWindow::showEvent(QShowEvent* event) {
    if (!initialised_) {
        initialised_ = true;
        logic_.OnInitDialog();
        timer_.start();
        watchdog_.Show(SelectedBoard());
        watchdogTimer_.start();
    }
    QDialog::showEvent(event);
}

bool RobotIoTestWindow::eventFilter(QObject* watched, QEvent* event) {
    // A name that is not a number converts to 0.
    const int id = watched->objectName().toInt();
    if (IsEnter(event) && (id == kMoxId || id == kMoxNo)) {
        // Enter here selects a board; it must not reach the dialog's default button.
        if (id == kMoxId) logic_.SelectBoardById();
        if (id == kMoxNo) logic_.SelectBoardByNumber();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void RobotIoTestWindow::ShowAbout() {
    AboutDialog about(this);
    about.exec();
}

}  // namespace ktmox::center

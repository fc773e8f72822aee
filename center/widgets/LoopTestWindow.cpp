/*
 * Builds the loop test form and connects it to logic_, which runs the test through the platform
 * object given to the constructor. The input fields are limited as they are built, the channel
 * choice and the data field report their changes, and Start Test begins the run. Times, counts and
 * results appear in a column of edits under the start button. OK closes the window once the logic
 * agrees.
 */
#include "LoopTestWindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "FocusLeave.h"
#include "TestDialogControls.h"
#include "TextRoom.h"

namespace ktmox::center {

using namespace loop_ids;

// surface_ must be built before logic_, which takes a reference to it. The window does not own
// platform.
LoopTestWindow::LoopTestWindow(QWidget* owner, LoopTestPlatform& platform)
    : TestDialogWindow(owner), surface_(this), logic_(surface_, platform) {
    setObjectName(QStringLiteral("134"));
    setWindowTitle(QStringLiteral("Dialog"));
    UseDialogFont(this, QStringLiteral("Courier"), 10);
    BuildControls();
}

void LoopTestWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Test A/D D/A"), this);
    auto* grid = new QGridLayout(group);
    layout->addWidget(group);

    grid->addWidget(new QLabel(QStringLiteral("TestLoop"), group), 0, 0);
    QLineEdit* testLoop = MakeEdit(group, kTestLoop, false);
    testLoop->setMaxLength(kTestLoopChars);
    DigitsOnly(testLoop);
    grid->addWidget(testLoop, 0, 1);

    grid->addWidget(new QLabel(QStringLiteral("Test Item"), group), 1, 0);
    auto* item = new QComboBox(group);
    item->setObjectName(IdName(kTestItem));
    // Items are added in table order, so the index in the box is the index in kLoopTestItemNames.
    for (const char* name : kLoopTestItemNames) item->addItem(QString::fromLatin1(name));
    grid->addWidget(item, 1, 1);

    // The labels of the data and channel fields are hidden; the Volt edit takes part
    // in the behaviour but is not shown either.
    QLineEdit* data = MakeEdit(group, kDigitalData, false);
    data->setMaxLength(kDigitalDataChars);
    OnFocusLeave(data, [this] { logic_.OnDigitalDataLeft(); });
    grid->addWidget(data, 2, 1);
    QLineEdit* volt = MakeEdit(group, kVolt, false);
    volt->setMaxLength(kVoltChars);
    volt->setVisible(false);
    grid->addWidget(volt, 2, 2);

    auto* channel = new QComboBox(group);
    channel->setObjectName(IdName(kChannel));
    // The index equals the channel number, and the entry added after the loop, "All Channel", has
    // index kLoopChannels.
    for (int n = 0; n < kLoopChannels; ++n) channel->addItem(QString::number(n));
    channel->addItem(QStringLiteral("All Channel"));
    // Connected after the box is filled: the first addItem moves the index from -1 to 0 and would
    // otherwise call the logic in the middle of building.
    connect(channel, &QComboBox::currentIndexChanged, this, [this] { logic_.OnChannelChanged(); });
    grid->addWidget(channel, 3, 1);

    QPushButton* start = MakePushButton(group, QStringLiteral("Start Test"), kStartTest);
    // A checkable button changes its state before clicked is emitted, so RunLoopTest finds it down
    // after a first click and up after a second.
    start->setCheckable(true);
    connect(start, &QPushButton::clicked, this, [this] { logic_.RunLoopTest(); });
    grid->addWidget(start, 4, 0, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Time"), group), 5, 0);
    // Starts beside the "Time" label and runs on: the four edits take rows 5 to 8, the status line
    // row 9 and the clear button row 10. Adding an edit to the list moves the later rows down by
    // itself.
    int row = 5;
    for (int id : {kTime, kCount, kError, kResult}) {
        QLineEdit* edit = MakeEdit(group, id, true);
        // The failing pair is the widest text of the column: the code of a failed
        // read and the widest codes the Digital Data edit takes.
        if (id == kResult) {
            // "-9999" and "99999" both have five characters but can differ in width when the font
            // is proportional, so both texts are measured.
            FitEditToTexts(edit, {QString::fromStdString(FailingPairText(0xFFFF, -9999)),
                                  QString::fromStdString(FailingPairText(0xFFFF, 99999))});
        }
        grid->addWidget(edit, row++, 1);
    }

    QPushButton* getStatus = MakePushButton(group, QStringLiteral("Get Status"), kGetStatus);
    grid->addWidget(getStatus, row, 0);
    grid->addWidget(MakeEdit(group, kStatus, true), row++, 1);
    QPushButton* clear = MakePushButton(group, QStringLiteral("Clear Int flag"), kClearIntFlag);
    connect(clear, &QPushButton::clicked, this, [this] { logic_.ClearIntFlag(); });
    grid->addWidget(clear, row, 0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = MakePushButton(this, QStringLiteral("OK"), kOk);
    connect(ok, &QPushButton::clicked, this, &LoopTestWindow::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

// A false from OnOk keeps the window open, with the user's entries still in place.
void LoopTestWindow::accept() {
    if (logic_.OnOk()) QDialog::accept();
}

}  // namespace ktmox::center

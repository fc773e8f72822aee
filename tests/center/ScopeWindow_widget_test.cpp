// The Scope window itself, offscreen, sampling the hosted simulated board through
// libktmox: opened from the main dialog's View menu, the cursor read-out, the
// exports, pause and resume.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QDoubleSpinBox>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "LoopTestWindow.h"
#include "RobotIoTestWindow.h"
#include "ScopeLauncher.h"
#include "ScopeTestSupport.h"
#include "ScopeView.h"
#include "ScopeWindow.h"
#include "WidgetTestSupport.h"
#include "ktmox.h"

namespace ktmox::center::test {
namespace {

using scope::ScopeWindow;

// A handle of the test's own on the hosted board, for putting values on it.
struct Board {
    // The check is an EXPECT because gtest's ASSERT macros return from the function and do not
    // compile in a constructor. After a failed open the failure is recorded and the test goes on
    // with whatever dev holds.
    Board() { EXPECT_EQ(ktmox_open(nullptr, -1, &dev), KTMOX_SUCCESS); }
    // Closing in the destructor releases the handle also when an ASSERT leaves the test early.
    ~Board() { ktmox_close(dev); }
    ktmox_dev* dev = nullptr;
};

// qWaitFor runs the event loop between checks, so timers, repaints and queued signals of the
// window go on while a test waits. It returns as soon as the condition holds, and false after 20
// s, which is why callers wrap it in ASSERT_TRUE.
bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

// Counts by type among the application's top-level widgets. These include hidden ones, so a Scope
// that is closed but not yet deleted still counts. Each cast adds 1 for a match and 0 otherwise.
int OpenScopes() {
    int open = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) open += qobject_cast<ScopeWindow*>(window) != nullptr;
    return open;
}

// The main dialog with its Scope window open (from the View menu).
class ScopeWindowTest : public ::testing::Test {
protected:
    // The saved settings go before anything opens a Scope, so each test starts from the defaults,
    // whatever an earlier test chose and saved.
    void SetUp() override {
        QSettings().remove(QStringLiteral("scope"));  // a first opening
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        Open();
        // A failed ASSERT inside Open() returns from Open() alone, so the pointer has to be
        // checked again here before it is used.
        ASSERT_NE(scope, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(scope));
    }
    // Goes through the menu action as a user would, then asks the launcher which window belongs to
    // the main dialog. Tests that close the window call this again, which also replaces the
    // pointer to the deleted one.
    void Open() {
        auto* action = main.findChild<QAction*>(QStringLiteral("actionScope"));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), "&Scope...");
        action->trigger();
        scope = scope::OpenedScopeWindow(&main);
    }
    size_t Samples() { return scope->Session().History().Size(); }
    // An empty history reads as -99. That cannot satisfy the waits for -2.5 V or for more than 7
    // or 9.9 V, but it would satisfy a wait for less than -7 V. Such a wait must therefore follow
    // one that has already seen a sample.
    float Newest(int signal) {
        const scope::ScopeHistory& history = scope->Session().History();
        return history.Size() > 0 ? history.Value(history.Size() - 1, signal) : -99.0f;
    }

    RobotIoTestWindow main;
    // Not owned here. Once a closed window's deferred delete has been delivered this pointer
    // dangles until the next Open() sets it.
    ScopeWindow* scope = nullptr;
};

TEST_F(ScopeWindowTest, TheViewMenuOpensOneWindowThatSamplesTheHostedBoard) {
    EXPECT_EQ(scope->windowTitle(), "Scope");
    EXPECT_TRUE(scope->isWindow());
    ASSERT_TRUE(WaitFor([&] { return Samples() >= 5; }));
    // Four signals at 100 Hz are the defaults, which show because SetUp() removed the saved
    // choices.
    EXPECT_EQ(scope->findChild<QLabel*>(QStringLiteral("scopeStatus"))->text(),
              "sampling 4 signals of board 0 at 100 Hz");
    auto* board = scope->findChild<QComboBox*>(QStringLiteral("scopeBoard"));
    // The combo box is waited for rather than read at once, so the test does not depend on when
    // the board list is filled in.
    ASSERT_TRUE(WaitFor([&] { return board->count() == 1 && board->currentText() == "0"; }));

    Open();  // again: the same window, raised
    EXPECT_EQ(OpenScopes(), 1);
    scope->close();
    // Closing leaves the deletion to a DeferredDelete event. Sending it here destroys the window
    // before the next lines look for it; otherwise the counts would still find it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(scope::OpenedScopeWindow(&main), nullptr);
    EXPECT_EQ(OpenScopes(), 0) << "closing the window ends it and its sampling";
}

TEST_F(ScopeWindowTest, CloseEscAndCtrlWCloseTheWindow) {
    // Each way takes the window as an argument instead of capturing the fixture's pointer, since
    // every round of the loop acts on a newly opened window.
    const std::function<void(ScopeWindow*)> ways[] = {
        [](ScopeWindow* window) { QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("scopeClose")), Qt::LeftButton); },
        [](ScopeWindow* window) { QTest::keyClick(window, Qt::Key_Escape); },
        [](ScopeWindow* window) { QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier); },
    };
    for (const auto& closeIt : ways) {
        ASSERT_NE(scope, nullptr);
        // Qt delivers a window's shortcuts while that window is active, so the activation has to
        // be complete before the key ways are tried.
        scope->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(scope));
        closeIt(scope);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(scope::OpenedScopeWindow(&main), nullptr);
        // Gives the next round a window to close. After the last round one is left open when the
        // test ends.
        Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(scope));
    }
}

// The first opening fits the screen; what the user chose comes back next time.
TEST_F(ScopeWindowTest, KeepsItsChoicesForTheNextOpening) {
    // The frame geometry includes the title bar and borders, so the whole window has to fit, not
    // just its contents. The available geometry leaves out areas such as task bars.
    const QRect room = scope->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(scope->frameGeometry())) << "a " << scope->width() << "x" << scope->height()
                                                       << " window on a " << room.width() << "x" << room.height()
                                                       << " screen";
    auto* rate = scope->findChild<QComboBox*>(QStringLiteral("scopeRate"));
    // The rate is found by the item's data, not its position or text. If 1000 were not offered,
    // findData would give -1, the choice would be cleared and the checks after reopening would
    // fail.
    rate->setCurrentIndex(rate->findData(1000));
    scope->findChild<QSpinBox*>(QStringLiteral("scopeTimeBase"))->setValue(5);
    scope->findChild<QPushButton*>(QStringLiteral("scopeAllEnc"))->click();
    scope->findChild<QCheckBox*>(QStringLiteral("scopeAutoScale"))->setChecked(false);
    scope->findChild<QDoubleSpinBox*>(QStringLiteral("scopeVoltsMin"))->setValue(-2.5);
    scope->findChild<QSpinBox*>(QStringLiteral("scopeCountsMax"))->setValue(5000);
    // A size a little above the minimum hint is one the layout can accept. It is read back
    // afterwards, because the size to be restored is the one the window really took.
    scope->resize(scope->minimumSizeHint() + QSize(10, 20));
    const QSize chosenSize = scope->size();
    scope->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(scope::OpenedScopeWindow(&main), nullptr);

    Open();
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->Session().Settings().rateHz, 1000);
    EXPECT_EQ(scope->findChild<QComboBox*>(QStringLiteral("scopeRate"))->currentData().toInt(), 1000);
    EXPECT_EQ(scope->findChild<QSpinBox*>(QStringLiteral("scopeTimeBase"))->value(), 5);
    // The mask 0xF is A/D 1 to 4, chosen by default; the All ENC click added the encoders to them
    // without removing any.
    EXPECT_EQ(scope->Session().Settings().chosen, scope::kEncoderSignals | 0xFu);
    // Signal 20 is one of the encoders and not among the defaults, so its box shows that the
    // restored mask also reached the check boxes, not just the session.
    EXPECT_TRUE(scope->findChild<QCheckBox*>(QStringLiteral("scopeSignal20"))->isChecked());
    EXPECT_FALSE(scope->findChild<QCheckBox*>(QStringLiteral("scopeAutoScale"))->isChecked());
    // -2.5 has an exact binary form, so comparing the doubles for equality is sound.
    EXPECT_EQ(scope->findChild<QDoubleSpinBox*>(QStringLiteral("scopeVoltsMin"))->value(), -2.5);
    EXPECT_EQ(scope->findChild<QSpinBox*>(QStringLiteral("scopeCountsMax"))->value(), 5000);
    EXPECT_EQ(scope->size(), chosenSize);
}

// A test dialog is modal over the main dialog only: the Scope takes clicks meanwhile.
TEST_F(ScopeWindowTest, StaysUsableWhileATestDialogRuns) {
    auto* pause = scope->findChild<QPushButton*>(QStringLiteral("scopePause"));
    bool paused = false, modal = false;
    // Through the window, as the window system delivers it: where Qt blocks input.
    auto click = [&] {
        QTest::mouseClick(scope->windowHandle(), Qt::LeftButton, {}, pause->mapTo(scope, pause->rect().center()));
    };
    // The callback has to be in place before the Speed button is clicked below: that click opens
    // the modal dialog and comes back after the dialog has ended.
    WhenModal([&](QWidget* dialog) {
        modal = qobject_cast<LoopTestWindow*>(dialog) != nullptr;
        click();
        paused = pause->isChecked();
        // The second click undoes the first. Paused seen as true in between and unchecked at the
        // end together show that both clicks arrived.
        click();
        // Ends the dialog whatever its type; without this the click on the Speed button would not
        // return and the test would hang.
        static_cast<QDialog*>(dialog)->reject();
    });
    Control<QPushButton>(&main, main_ids::kSpeed)->click();
    EXPECT_TRUE(modal);
    EXPECT_TRUE(paused) << "the click on Pause reached the Scope";
    EXPECT_FALSE(pause->isChecked());
}

TEST_F(ScopeWindowTest, TheCursorReadsTimeAndEachTracesValue) {
    Board board;
    // Full scale is 10 V at code 2048, so 1024 gives 1024 * 10 / 2048 = 5 V and -512 gives -2.5 V.
    // On the simulated board an output is read back by the A/D input of the same channel.
    ASSERT_EQ(ktmox_da_write(board.dev, 0, 0, 1024), KTMOX_SUCCESS);   // 5 V
    ASSERT_EQ(ktmox_da_write(board.dev, 0, 1, -512), KTMOX_SUCCESS);   // -2.5 V
    ASSERT_TRUE(WaitFor([&] { return Newest(scope::AdSignal(1)) == -2.5f; }));
    const size_t settled = Samples();
    // At 100 Hz, 20 more samples are about 0.2 s of settled values. The cursor near the right edge
    // then lies over these and not over the step from the old values.
    ASSERT_TRUE(WaitFor([&] { return Samples() > settled + 20; }));

    scope::ScopeChart& chart = scope->Chart();
    EXPECT_TRUE(chart.ReadOut().isEmpty()) << "no cursor, no read-out";
    const QRect plot = chart.PlotArea();
    // Two pixels inside the right edge keeps the cursor in the plot and close to the newest
    // samples.
    QTest::mouseMove(&chart, QPoint(plot.right() - 2, plot.center().y()));
    ASSERT_TRUE(chart.CursorTime().has_value());
    const QStringList readOut = chart.ReadOut();
    // One line for the time and one for each of the four default signals. Signal names count from
    // 1 while AdSignal() counts from 0, so the value written to channel 1 appears as A/D 2.
    ASSERT_EQ(readOut.size(), 5);
    EXPECT_TRUE(readOut[0].startsWith("t = ")) << readOut[0].toStdString();
    EXPECT_TRUE(readOut[0].endsWith(" s"));
    EXPECT_TRUE(readOut[0].startsWith("t = -0.") || readOut[0] == "t = 0.000 s") << "seconds before the newest sample";
    EXPECT_EQ(readOut[1], "A/D 1  5.0000 V");
    EXPECT_EQ(readOut[2], "A/D 2  -2.5000 V");
    EXPECT_EQ(readOut[3], "A/D 3  0.0000 V");
    // CursorTime() is on the same scale as the session's visible range, whereas the read-out's
    // time counts back from the newest sample.
    EXPECT_NEAR(*chart.CursorTime(), scope->Session().VisibleTo(), 0.5);
}

// Interrupt input 0 follows PIO output bit 60 (port 3 bit 12) on the simulated
// board: a rising edge with the input enabled in edge mode is one event, a marker
// named INT0 at its time on the chart.
TEST_F(ScopeWindowTest, AnInterruptEdgeIsAMarkerNamedByItsInput) {
    constexpr int32_t kInput0Bit = 60;
    Board board;
    // The output is driven low and the mode set before the input is enabled, so the later set
    // makes a real rising edge and is the one event counted.
    ASSERT_EQ(ktmox_pio_clear(board.dev, 0, kInput0Bit), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_int_edge(board.dev, 0, 0, 1), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_int_polarity(board.dev, 0, 0, 0), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_int_enable(board.dev, 0, 0), KTMOX_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return Samples() >= 5; }));
    scope::ScopeChart& chart = scope->Chart();
    EXPECT_TRUE(chart.Markers().empty());

    ASSERT_EQ(ktmox_pio_set(board.dev, 0, kInput0Bit), KTMOX_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return !chart.Markers().empty(); }));
    QTest::qWait(300);  // held high: still the one event
    const std::vector<scope::EventMarker> markers = chart.Markers();
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].input, 0);
    EXPECT_TRUE(markers[0].labelled);
    EXPECT_EQ(scope::InputName(markers[0].input), "INT0");
    ASSERT_EQ(scope->Session().Events()->Size(), 1u);
    EXPECT_EQ(scope->Session().Events()->At(0).count, 1u);
    EXPECT_EQ(scope->Session().EventsLost(), 0u);

    // Drawn: a line down the plot at the marker's column.
    const QImage picture = chart.Picture();
    const QRect plot = chart.PlotArea();
    // The marker's column is in device pixels from the plot's left edge. It is divided by the
    // chart's ratio to get logical units, moved by plot.left(), then scaled to the picture. With
    // left 50, column 300 and both ratios 2, x is (50 + 150) * 2 = 400.
    const int x = static_cast<int>(std::lround((plot.left() + markers[0].column / chart.devicePixelRatioF()) *
                                               picture.devicePixelRatio()));
    const QRgb marker = picture.pixel(x, static_cast<int>((plot.top() + plot.height() / 2) * picture.devicePixelRatio()));
    EXPECT_EQ(marker, picture.pixel(x, static_cast<int>((plot.bottom() - 2) * picture.devicePixelRatio())));
    EXPECT_NE(marker, qRgb(255, 255, 255)) << "the plot's background";
    // The same colour at mid-height and near the bottom shows a line running down the plot. A
    // different colour three pixels to the right shows that it is a narrow line and not a filled
    // area.
    EXPECT_NE(marker, picture.pixel(x + 3, static_cast<int>((plot.bottom() - 2) * picture.devicePixelRatio())));
    ASSERT_EQ(ktmox_int_disable(board.dev, 0, 0), KTMOX_SUCCESS);
}

TEST_F(ScopeWindowTest, ExportsTheVisibleDataAsCsvAndThePictureAsPng) {
    Board board;
    // 2047 is the largest positive code: 2047 * 10 / 2048 = 9.99512 V, which the CSV gives as
    // 9.9951.
    ASSERT_EQ(ktmox_da_write(board.dev, 0, 2, 2047), KTMOX_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return Newest(scope::AdSignal(2)) > 9.9f; }));
    // Pausing makes the chart show its banner, which the exported picture has to leave out.
    scope->findChild<QPushButton*>(QStringLiteral("scopePause"))->click();

    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(scope->ExportCsv(dir.filePath("scope.csv"), &error)) << error.toStdString();
    QFile csv(dir.filePath("scope.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "time_s,ad1_V,ad2_V,ad3_V,ad4_V");
    // One line is the header, so the rest must match the number of samples held.
    EXPECT_EQ(static_cast<size_t>(lines.size() - 1), Samples()) << "the time base holds every sample so far";
    // Field 0 is the time, so field 3 is ad3_V, the channel written above.
    EXPECT_TRUE(lines.last().split(',').value(3) == "9.9951") << lines.last().toStdString();

    // The picture: the chart without the "paused" banner, a caption below it.
    ASSERT_TRUE(scope->ExportPng(dir.filePath("scope.png"), &error)) << error.toStdString();
    const QImage picture(dir.filePath("scope.png"));
    // The picture is measured in device pixels, so the chart's logical size is scaled by its ratio
    // before the two are compared.
    const QSize chart = scope->Chart().size() * scope->Chart().devicePixelRatio();
    EXPECT_EQ(picture.width(), chart.width());
    EXPECT_GT(picture.height(), chart.height() + scope->fontMetrics().height());
    // The banner is found by its exact fill colour, so this value has to follow any change of that
    // colour in the chart; otherwise the count would be 0 whether or not a banner was drawn.
    const QRgb banner = QColor(255, 250, 220).rgb();
    int bannerPixels = 0, captionInk = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            bannerPixels += pixel == banner ? 1 : 0;
            // Rows from the chart's height down belong to the caption. Dark pixels there are
            // counted as its ink, which tells written text from an empty strip without depending
            // on the font.
            if (y >= chart.height() && qGray(pixel) < 128) ++captionInk;
        }
    }
    EXPECT_EQ(bannerPixels, 0) << "the banner is not in the picture";
    EXPECT_GT(captionInk, 50) << "the caption is written below the chart";
    const QString caption = scope->ExportCaption();
    // The caption is matched at its two ends because the times in between differ from run to run.
    EXPECT_TRUE(caption.startsWith(QStringLiteral("board 0, 100 Hz, last sample 2"))) << caption.toStdString();
    EXPECT_TRUE(caption.endsWith(QStringLiteral(" s after opening)"))) << caption.toStdString();

    // The folders on this path do not exist and the export does not create them: it returns false
    // and gives a reason.
    EXPECT_FALSE(scope->ExportCsv(dir.filePath("no/such/dir/scope.csv"), &error));
    EXPECT_FALSE(error.isEmpty());
}

// The plot goes into the painter's pixels directly when it paints an image, and
// through a picture of its own otherwise: both give the same chart.
TEST_F(ScopeWindowTest, ThePlotIsTheSameDrawnDirectlyOrThroughItsOwnPicture) {
    Board board;
    // Code 1500 is 1500 * 10 / 2048 = 7.32 V, so the limits of 7 and -7 V tell each level from the
    // other and from 0. Waiting for the first level before writing the second puts the whole step
    // into the history.
    ASSERT_EQ(ktmox_da_write(board.dev, 0, 0, 1500), KTMOX_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return Newest(scope::AdSignal(0)) > 7.0f; }));
    ASSERT_EQ(ktmox_da_write(board.dev, 0, 0, -1500), KTMOX_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return Newest(scope::AdSignal(0)) < -7.0f; }));
    scope->findChild<QPushButton*>(QStringLiteral("scopePause"))->click();
    // Both renderings must show the same history. The sampler is first seen to be paused, then a
    // short wait and a Poll() let anything still on its way arrive before the first picture is
    // taken.
    ASSERT_TRUE(WaitFor([&] { return scope->Session().State() == scope::SamplerState::Paused; }));
    QTest::qWait(100);
    scope->Session().Poll();

    scope::ScopeChart& chart = scope->Chart();
    // The image has the chart's size in device pixels and the same ratio, so the chart is drawn at
    // the scale it has on screen.
    QImage direct(chart.size() * chart.devicePixelRatio(), QImage::Format_RGB32);
    direct.setDevicePixelRatio(chart.devicePixelRatio());
    chart.render(&direct);
    QImage other(direct.size(), QImage::Format_RGB888);  // not a 32-bit device: its own picture
    other.setDevicePixelRatio(chart.devicePixelRatio());
    chart.render(&other);
    // The plot alone, below the "paused" note: text may be smoothed differently on
    // the two formats.
    const QRect plot = chart.PlotArea();
    // Cuts three text rows off the top of the plot, where the note stands.
    const QRect below = plot.adjusted(0, 3 * chart.fontMetrics().height(), 0, 0);
    // Going from RGB32 to RGB888 drops just the unused fourth byte, so this compares the colours
    // pixel by pixel with no tolerance.
    EXPECT_EQ(direct.copy(below).convertToFormat(QImage::Format_RGB888), other.copy(below));
    const QRgb trace = QColor::fromRgb(scope::SignalColour(scope::AdSignal(0))).rgb();
    int pixels = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        for (int x = plot.left(); x <= plot.right(); ++x) pixels += direct.pixel(x, y) == trace ? 1 : 0;
    }
    // Guards against two plots that are equal because both are empty: the near-vertical step alone
    // must colour more pixels than half the plot's height.
    EXPECT_GT(pixels, plot.height() / 2) << "the step from 7.3 V to -7.3 V is on the plot";
}

TEST_F(ScopeWindowTest, PauseStopsTheChartAndResumeGoesOn) {
    ASSERT_TRUE(WaitFor([&] { return Samples() >= 3; }));
    auto* pause = scope->findChild<QPushButton*>(QStringLiteral("scopePause"));
    auto* status = scope->findChild<QLabel*>(QStringLiteral("scopeStatus"));
    pause->click();
    EXPECT_EQ(pause->text(), "Resume");
    ASSERT_TRUE(WaitFor([&] { return status->text() == "paused"; }));
    // The label and the sampler's state are waited for separately, as the one need not change at
    // the same moment as the other.
    ASSERT_TRUE(WaitFor([&] { return scope->Session().State() == scope::SamplerState::Paused; }));
    QTest::qWait(100);
    const size_t paused = Samples();
    // At 100 Hz, 300 ms would bring about 30 more samples if sampling went on, so an unchanged
    // count is a real result and not just a short wait.
    QTest::qWait(300);
    EXPECT_EQ(Samples(), paused);
    pause->click();
    EXPECT_EQ(pause->text(), "Pause");
    ASSERT_TRUE(WaitFor([&] { return Samples() > paused; }));
}

TEST_F(ScopeWindowTest, TheControlsSetTheSession) {
    auto* rate = scope->findChild<QComboBox*>(QStringLiteral("scopeRate"));
    rate->setCurrentIndex(rate->findData(1000));
    EXPECT_EQ(scope->Session().Settings().rateHz, 1000);
    // "All ENC" adds the encoders to A/D 1..4.
    scope->findChild<QPushButton*>(QStringLiteral("scopeAllEnc"))->click();
    EXPECT_EQ(scope->Session().Settings().chosen, scope::kEncoderSignals | 0xFu);
    EXPECT_TRUE(scope->findChild<QCheckBox*>(QStringLiteral("scopeSignal16"))->isChecked());
    EXPECT_TRUE(scope->findChild<QCheckBox*>(QStringLiteral("scopeSignal0"))->isChecked());
    scope->findChild<QPushButton*>(QStringLiteral("scopeNone"))->click();
    EXPECT_EQ(scope->Session().Settings().chosen, 0u);
    // After None the mask is empty, so All ENC now gives the encoders alone. The click on signal 0
    // then switches A/D 1 on, which leaves the encoders plus bit 0.
    scope->findChild<QPushButton*>(QStringLiteral("scopeAllEnc"))->click();
    scope->findChild<QCheckBox*>(QStringLiteral("scopeSignal0"))->click();
    EXPECT_EQ(scope->Session().Settings().chosen, scope::kEncoderSignals | 1u);
    auto* timeBase = scope->findChild<QSpinBox*>(QStringLiteral("scopeTimeBase"));
    timeBase->setValue(75);
    // QSpinBox limits a value set from code to its range, so 75 becomes the maximum of 60, and
    // that is what the session gets.
    EXPECT_EQ(scope->Session().Settings().timeBaseS, 60);
    ASSERT_TRUE(WaitFor([&] { return Samples() > 50; }));
    // 17 is the 16 encoders, signals 16 to 31, plus A/D 1.
    EXPECT_EQ(scope->findChild<QLabel*>(QStringLiteral("scopeStatus"))->text(),
              "sampling 17 signals of board 0 at 1000 Hz");
}

// A source whose board table the test sets; every reading succeeds with 0.
// The table is shared: the sampling thread may outlive the window by a reading.
class BoardTableSource final : public scope::SampleSource {
public:
    explicit BoardTableSource(std::shared_ptr<std::atomic<uint32_t>> present) : present_(std::move(present)) {}
    // Fills in all the signals whatever the mask asks for; a default-constructed result stands for
    // a reading without failures.
    scope::SampleRead Read(int32_t, scope::SignalMask, float values[scope::kSignals]) override {
        for (int i = 0; i < scope::kSignals; ++i) values[i] = 0;
        return {};
    }
    // One bit for each board, bit 0 for board 0. The value is atomic because the test changes it
    // while the sampler may be reading it.
    uint32_t PresentBoards() override { return present_->load(); }
    std::string ErrorText(int) const override { return "no error"; }

private:
    std::shared_ptr<std::atomic<uint32_t>> present_;
};

// The board chosen stays chosen, marked absent, when a restarted host no longer
// has it; the combo box grows to show that whole.
TEST(ScopeBoardChoice, AnAbsentBoardIsShownWhole) {
    // 0b11 means boards 0 and 1 are present. Clearing bit 1 further down takes away the chosen
    // board 1 while board 0 stays.
    auto present = std::make_shared<std::atomic<uint32_t>>(0b11);
    scope::ScopeSettings settings;
    settings.board = 1;
    ScopeWindow window(std::make_unique<BoardTableSource>(present), nullptr, settings);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* board = window.findChild<QComboBox*>(QStringLiteral("scopeBoard"));
    ASSERT_TRUE(WaitFor([&] { return board->count() == 2; }));
    *present = 0b01;
    ASSERT_TRUE(WaitFor([&] { return board->currentText() == "1 (absent)"; }));
    // The loss of the board must not move the session to board 0; the setting stays 1 although the
    // board is gone.
    EXPECT_EQ(window.Session().Settings().board, 1);
    // Runs the events already posted, so that a new layout caused by the longer text is done
    // before the combo box is measured.
    QTest::qWait(0);
    QStyleOptionComboBox option;
    option.initFrom(board);
    option.rect = board->rect();
    option.currentText = board->currentText();
    // Asks the style for the part of the box that holds the text, without the arrow and frame. The
    // text's advance has to fit in it, or the end of "1 (absent)" would be cut off.
    const QRect room = board->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, board);
    EXPECT_LE(board->fontMetrics().horizontalAdvance(board->currentText()), room.width());
}

}  // namespace
}  // namespace ktmox::center::test

namespace ktmox::center::test {
namespace {

// A host that does not answer (stopped, KTMOXPCI_TIMEOUT_MS=0): the window closes
// at once; its reading returns, and its thread ends, after the window is gone.
TEST(ScopeClose, DoesNotWaitForTheHost) {
    auto gate = std::make_shared<scope::test::Gate>();
    // Created with new because WA_DeleteOnClose makes the window delete itself; an object on the
    // stack would be destroyed twice. The QPointer turns null when that happens, which is how the
    // test sees it.
    auto* window = new ScopeWindow(std::make_unique<scope::test::StuckSource>(gate), nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ScopeWindow> alive(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // The close is a real trial only once a reading is under way, so the test waits for that
        // first. The inner block then lets go of the mutex, so it is not held while the window
        // closes.
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->reading; }));
    }
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    std::unique_lock<std::mutex> lock(gate->mutex);
    // The window is already gone here while the reading has still not returned, which shows that
    // closing did not join the sampling thread.
    EXPECT_FALSE(gate->returned) << "closing waited for the reading";
    gate->open = true;
    gate->changed.notify_all();
    // wait_for gives up the mutex while it waits, so the other thread can go on and set its flags.
    // Waiting for freed also keeps the test from ending while the source is still in use.
    EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->freed; }));
}

}  // namespace
}  // namespace ktmox::center::test

namespace ktmox::center::test {
namespace {

// Every reading gives the signal's constant: A/D 1 8 V, A/D 2 9.995 V, ENC 1 5 counts.
class ConstantSource final : public scope::SampleSource {
public:
    scope::SampleRead Read(int32_t, scope::SignalMask, float values[scope::kSignals]) override {
        for (int i = 0; i < scope::kSignals; ++i) values[i] = 0;
        values[scope::AdSignal(0)] = 8.0f;
        // Just under the 10 V limit, so that any margin an automatic scale adds above the value
        // would pass the limit unless it is cut there.
        values[scope::AdSignal(1)] = 9.995f;
        values[scope::EncoderSignal(0)] = 5.0f;
        return {};
    }
    uint32_t PresentBoards() override { return 1; }
    std::string ErrorText(int) const override { return "no error"; }
};

class ConstantScope : public ::testing::Test {
protected:
    // Passes the settings in directly, so saved choices play no part. It has to run before Fix()
    // or any use of window, which is null until then.
    void Show(scope::SignalMask chosen) {
        scope::ScopeSettings settings;
        settings.chosen = chosen;
        window = std::make_unique<ScopeWindow>(std::make_unique<ConstantSource>(), nullptr, settings);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(WaitFor([&] { return window->Session().History().Size() >= 10; }));
    }
    // Types the two ends as a user would: automatic scaling goes off first, then from is entered
    // in the box named lo and to in the one named hi. Selecting everything makes the typing
    // replace the old number, and Return commits it. The ends go in one after the other, so the
    // scale also passes through the new low with the old high.
    void Fix(const char* from, const char* to, const QString& lo, const QString& hi) {
        window->findChild<QCheckBox*>(QStringLiteral("scopeAutoScale"))->setChecked(false);
        for (auto [name, value] : {std::pair{lo, from}, std::pair{hi, to}}) {
            auto* box = window->findChild<QAbstractSpinBox*>(name);
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, QString::fromLatin1(value));
            QTest::keyClick(box, Qt::Key_Return);
        }
    }
    // A set drops repeats, so it is smaller than the list when two ticks read the same. An empty
    // list fails too, so an axis without labels does not pass.
    static bool Distinct(const QStringList& labels) {
        return !labels.isEmpty() && QSet<QString>(labels.begin(), labels.end()).size() == labels.size();
    }
    std::unique_ptr<ScopeWindow> window;
};

TEST_F(ConstantScope, AConstantEncoderHasDistinctRoundTicksAutomaticOrFixed) {
    Show(scope::SignalBit(scope::EncoderSignal(0)));
    // A constant trace has no height of its own, so the chart must choose a range around it. Too
    // narrow a range would round neighbouring ticks to the same whole count.
    scope::ScopeChart::AxisLabels labels = window->Chart().Labels();
    EXPECT_TRUE(Distinct(labels.counts)) << labels.counts.join(", ").toStdString();
    EXPECT_GE(labels.countsRange.lo, 0) << "no counts below what the encoder gives";
    EXPECT_LE(labels.countsRange.hi - labels.countsRange.lo, 20) << "a small range around the constant";
    EXPECT_TRUE(Distinct(labels.time)) << labels.time.join(", ").toStdString();
    EXPECT_EQ(labels.time.last(), "0") << "seconds before now, ending at now";

    Fix("173000", "173000", QStringLiteral("scopeCountsMin"), QStringLiteral("scopeCountsMax"));
    // Equal ends leave no range to draw, so they are moved 5 counts apart each way: 173000 becomes
    // 172995 to 173005, and the boxes show the ends in use.
    EXPECT_EQ(window->findChild<QSpinBox*>(QStringLiteral("scopeCountsMin"))->value(), 172995);
    EXPECT_EQ(window->findChild<QSpinBox*>(QStringLiteral("scopeCountsMax"))->value(), 173005);
    labels = window->Chart().Labels();
    EXPECT_TRUE(Distinct(labels.counts)) << labels.counts.join(", ").toStdString();
}

TEST_F(ConstantScope, AutoScaleStaysWithinTheBoardsVolts) {
    Show(scope::SignalBit(scope::AdSignal(1)));
    const scope::ScopeChart::AxisLabels labels = window->Chart().Labels();
    // The top of the scale must lie between the value itself and the board's limit: from 9.995 to
    // 10 V.
    EXPECT_LE(labels.voltsRange.hi, 10.0);
    EXPECT_GE(labels.voltsRange.hi, 9.995);
    EXPECT_LT(labels.voltsRange.hi - labels.voltsRange.lo, 1.0) << "a small range around the constant";
    EXPECT_TRUE(Distinct(labels.volts)) << labels.volts.join(", ").toStdString();
}

// Reversed ends are shown as used; a trace beyond the fixed scale is marked
// along the edge, several rows deep, not drawn as a value on it.
TEST_F(ConstantScope, ReversedEndsShowAsUsedAndClippedValuesAreMarked) {
    Show(scope::SignalBit(scope::AdSignal(0)));
    // More samples than Show() waits for, so that the mark is long enough to cover more than the
    // ten columns asked for below.
    ASSERT_TRUE(WaitFor([&] { return window->Session().History().Size() >= 60; }));
    // The low box gets 1 and the high box -1; the window swaps them, so the boxes then read -1 and
    // 1.
    Fix("1", "-1", QStringLiteral("scopeVoltsMin"), QStringLiteral("scopeVoltsMax"));
    EXPECT_EQ(window->findChild<QDoubleSpinBox*>(QStringLiteral("scopeVoltsMin"))->value(), -1.0);
    EXPECT_EQ(window->findChild<QDoubleSpinBox*>(QStringLiteral("scopeVoltsMax"))->value(), 1.0);
    scope::ScopeChart& chart = window->Chart();
    // This image has a ratio of 1, so the plot's logical coordinates can be used as pixel
    // positions without scaling.
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);
    const QRect plot = chart.PlotArea();
    const QRgb trace = QColor::fromRgb(scope::SignalColour(scope::AdSignal(0))).rgb();
    int marked = 0;
    // Looks two rows below the top edge. A value merely drawn along the edge would colour the
    // first row or so, while the mark reaches down to this one.
    for (int x = plot.left(); x <= plot.right(); ++x) marked += image.pixel(x, plot.top() + 2) == trace ? 1 : 0;
    EXPECT_GT(marked, 10) << "8 V above a scale of -1..1 is marked below the top edge";
}

}  // namespace
}  // namespace ktmox::center::test

namespace ktmox::center::test {
namespace {

// A/D 2's readings fail while the shared flag is set; the others always read.
class FlakySource final : public scope::SampleSource {
public:
    explicit FlakySource(std::shared_ptr<std::atomic<bool>> failing) : failing_(std::move(failing)) {}
    scope::SampleRead Read(int32_t, scope::SignalMask chosen, float values[scope::kSignals]) override {
        for (int i = 0; i < scope::kSignals; ++i) values[i] = 1;
        scope::SampleRead read;
        // The failing mask is A/D 2's bit limited to the chosen signals. It becomes 0 when A/D 2
        // is switched off, even though the flag is still set.
        if (failing_->load()) read = {0, false, chosen & scope::SignalBit(scope::AdSignal(1)), KTMOX_E_AD_TIMEOUT};
        return read;
    }
    uint32_t PresentBoards() override { return 1; }
    std::string ErrorText(int error) const override { return ktmox_strerror(error); }

private:
    std::shared_ptr<std::atomic<bool>> failing_;
};

// The status names the chosen signals that fail now, and forgets them when they
// read again or are no longer chosen.
TEST(ScopeStatus, NamesTheFailingSignalsUntilTheyRecover) {
    auto failing = std::make_shared<std::atomic<bool>>(true);
    ScopeWindow window(std::make_unique<FlakySource>(failing), nullptr);
    window.show();
    auto* status = window.findChild<QLabel*>(QStringLiteral("scopeStatus"));
    // The opening bracket is matched but not the text after it, which comes from the library's
    // description of the error.
    ASSERT_TRUE(WaitFor([&] { return status->text().contains(QStringLiteral("; A/D 2 failing (")); }))
        << status->text().toStdString();
    EXPECT_FALSE(status->text().contains(QStringLiteral("A/D 1"))) << status->text().toStdString();
    failing->store(false);
    ASSERT_TRUE(WaitFor([&] { return status->text() == "sampling 4 signals of board 0 at 100 Hz"; }))
        << status->text().toStdString();
    failing->store(true);
    ASSERT_TRUE(WaitFor([&] { return status->text().contains(QStringLiteral("A/D 2 failing")); }));
    // Signal 1 is A/D 2. The flag is still set here, so the failure leaves the status because the
    // signal is no longer chosen, and the count drops from 4 to 3.
    window.findChild<QCheckBox*>(QStringLiteral("scopeSignal1"))->click();
    ASSERT_TRUE(WaitFor([&] { return status->text() == "sampling 3 signals of board 0 at 100 Hz"; }))
        << status->text().toStdString();
}

}  // namespace
}  // namespace ktmox::center::test

namespace ktmox::center::test {
namespace {

// With all 32 signals the legend stays a few rows: the plot keeps most of the chart.
TEST(ScopeLegend, StaysCompactWithAllSignals) {
    scope::ScopeSettings settings;
    settings.chosen = 0xFFFFFFFFu;
    ScopeWindow window(std::make_unique<ConstantSource>(), nullptr, settings);
    // A fixed size makes the number of legend rows independent of the window's default size.
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    scope::ScopeChart& chart = window.Chart();
    // A legend row is taken as the font's height plus 2 pixels. With a font 16 pixels high, the
    // limit below is 6 * 18 + 8 = 116 pixels.
    const int rowHeight = chart.fontMetrics().height() + 2;
    EXPECT_LE(chart.LegendArea().height(), 6 * rowHeight + 8) << "rows: " << chart.LegendArea().height() / rowHeight;
    EXPECT_GT(chart.PlotArea().height(), chart.height() / 2);
}

}  // namespace
}  // namespace ktmox::center::test

namespace ktmox::center::test {
namespace {

// Samples of the test's own, as a session would hold them.
class OwnView final : public scope::ScopeView {
public:
    const scope::ScopeHistory& History() const override { return history; }
    const scope::ScopeSettings& Settings() const override { return settings; }
    scope::SamplerState State() const override { return scope::SamplerState::Running; }
    bool Paused() const override { return false; }
    std::string StatusText() const override { return "sampling"; }
    // Public, so that a test can add samples and change settings between frames. The chart is
    // given the view itself and must not outlive it.
    scope::ScopeHistory history;
    scope::ScopeSettings settings;
};

// Rendering runs the chart's own painting, so each call counts as a frame and moves its kept
// traces on. Just the plot is cut out; the axes and legend take no part in the comparison.
QImage PlotOf(scope::ScopeChart& chart) {
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);
    return image.copy(chart.PlotArea());
}

// The chart keeps its traces from frame to frame and draws only the newest
// columns: frame after frame the plot is the one a chart drawn whole shows.
TEST(ScopeScroll, ThePlotDrawnFrameByFrameIsThePlotDrawnWhole) {
    struct Case {
        const char* what;
        int rateHz, timeBaseS, frames;
    };
    // The cases lie on both sides of one sample per column. 1000 Hz over 2 s puts 2000 samples on
    // fewer than 700 columns, about three or more in each; 10 Hz over 10 s gives 100 samples,
    // several columns apart.
    for (const Case& c : {Case{"1 kHz waves", 1000, 2, 90}, Case{"10 Hz, sparse columns", 10, 10, 60}}) {
        OwnView view;
        view.settings.chosen = 0x0000000Fu | scope::SignalBit(scope::EncoderSignal(0));
        view.settings.rateHz = c.rateHz;
        view.settings.timeBaseS = c.timeBaseS;
        scope::ScopeChart chart(view, nullptr);
        chart.resize(700, 420);
        int64_t n = 0;
        // n runs on from call to call, so times and waves continue without a break however the
        // samples are divided into frames.
        auto append = [&](int samples) {
            for (int i = 0; i < samples; ++i, ++n) {
                scope::Sample sample;
                sample.timeNs = n * (1000000000 / c.rateHz);
                // Signal 2 is invalid in the first 3 of every 97 samples, so its trace has holes
                // while the others go on through them.
                sample.valid = view.settings.chosen & ~(n % 97 < 3 ? scope::SignalBit(2) : 0u);
                // A break before the first sample and before every 500th. The 1 kHz case meets
                // several; the 10 Hz case ends at 130 samples and has just the first.
                sample.gapBefore = n == 0 || n % 500 == 0;
                const double t = static_cast<double>(n) / c.rateHz;
                for (int s = 0; s < 4; ++s) {
                    // Waves of 0.5, 1.5, 2.5 and 3.5 Hz with a ripple of 0 to 0.5 V worked out
                    // from n. The ripple varies the samples within a column, yet each run draws
                    // the same data.
                    sample.value[s] = static_cast<float>(5 * std::sin(2 * M_PI * (0.5 + s) * t) + ((n * 7919 + s) % 11) * 0.05);
                }
                sample.value[scope::EncoderSignal(0)] = static_cast<float>(n * 3 % 1000);
                view.history.Append(sample);
            }
        };
        // Starts with half a time base of samples, so the frames that follow cover both the
        // stretch before the history spans the time base and the scrolling after it.
        append(c.rateHz * c.timeBaseS / 2);
        for (int frame = 0; frame < c.frames; ++frame) {
            // The number of new samples changes from frame to frame: 33, 34, 35 at 1 kHz and 1, 1,
            // 2 at 10 Hz. The plot therefore does not move by the same step each time.
            append(std::max(1, c.rateHz / 30 + (frame % 3)));
            const QImage scrolled = PlotOf(chart);
            // Every frame is rendered, since the kept traces build up from frame to frame, but
            // just each 15th is compared. A wrong column drawn in between still shows as long as
            // it is on the plot.
            if (frame % 15 != 14) continue;
            // A new chart has no kept columns and must draw everything from the same history,
            // which makes it the reference.
            scope::ScopeChart whole(view, nullptr);
            whole.resize(chart.size());
            const QImage drawnWhole = PlotOf(whole);
            // left starts past the last column and right before the first, so the first differing
            // pixel sets both. They end as the span of wrong columns for the message.
            int differ = 0, left = scrolled.width(), right = -1;
            for (int y = 0; y < scrolled.height(); ++y) {
                for (int x = 0; x < scrolled.width(); ++x) {
                    if (scrolled.pixel(x, y) == drawnWhole.pixel(x, y)) continue;
                    ++differ;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            ASSERT_EQ(differ, 0) << c.what << ", frame " << frame << ": columns " << left << ".." << right << " of "
                                 << scrolled.width();
        }
    }
}

}  // namespace
}  // namespace ktmox::center::test

// A checked toggle reads at a glance on every style: its face is filled with the
// highlight and its caption drawn in the highlighted text colour; every dialog's
// toggles are built so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <cmath>
#include <memory>

#include "AdDaTestWindow.h"
#include "IntTimerWindow.h"
#include "PwmEncTestWindow.h"
#include "TestDialogControls.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

// Draws a released and a checked toggle under each available style and compares the grabbed
// pixels, then checks that the dialogs' toggles are of the ToggleButton type. FaceColour reduces a
// picture to its commonest inner colour, and HasPixelNear looks for the caption's colour anywhere
// in it. Both results are judged by Distance, the straight-line distance in RGB, which runs from 0
// to about 442 between black and white.
double Distance(const QColor& a, const QColor& b) {
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// The colour most pixels inside the button's frame have: its face.
QColor FaceColour(const QImage& image) {
    QHash<QRgb, int> counts;
    // For a 56 by 28 image this skips 7 columns on either side and scans rows 7 to 20, leaving out
    // the frame.
    const int inset = image.width() / 8;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
        for (int x = inset; x < image.width() - inset; ++x) ++counts[image.pixel(x, y)];
    }
    QRgb face = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // Only a strictly larger count replaces the leader, so a tie goes to whichever colour the
        // hash yields first.
        if (it.value() > most) most = it.value(), face = it.key();
    }
    return QColor(face);
}

bool HasPixelNear(const QImage& image, const QColor& colour, double within) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (Distance(image.pixelColor(x, y), colour) < within) return true;
        }
    }
    return false;
}

TEST(ToggleLook, CheckedToggleIsHighlightedOnEveryStyle) {
    // The style belongs to the whole application, so it is restored on every way out, including
    // the early return of a failed ASSERT.
    RestoreStyle restore;
    QStringList styles = QStyleFactory::keys();
    styles.prepend(QApplication::style()->name());  // the default one first
    for (const QString& name : styles) {
        SCOPED_TRACE(name.toStdString());
        // Set before the widgets exist, so they are built and sized under the style being tested.
        QApplication::setStyle(name);
        QWidget host;
        UseDialogFont(&host, QStringLiteral("Courier"), 10);
        QPushButton* released = MakePushLikeCheck(&host, QStringLiteral("16"), 1);
        QPushButton* pressed = MakePushLikeCheck(&host, QStringLiteral("16"), 2);
        pressed->setChecked(true);
        for (QPushButton* button : {released, pressed}) button->resize(56, 28);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const QImage up = released->grab().toImage();
        const QImage down = pressed->grab().toImage();

        const QPalette& palette = pressed->palette();
        EXPECT_GT(Distance(FaceColour(up), FaceColour(down)), 100.0) << "checked and released look alike";
        EXPECT_LT(Distance(FaceColour(down), palette.color(QPalette::Highlight)), 24.0);
        // The limit is looser than for the face because smoothed glyph edges blend with the
        // background; one close pixel is enough.
        EXPECT_TRUE(HasPixelNear(down, palette.color(QPalette::HighlightedText), 40.0)) << "the caption stands out";
    }
}

TEST(ToggleLook, DialogTogglesAreBuiltAsToggles) {
    // The lookup matches type as well as id, so a plain QPushButton under the right id gives null
    // and fails.
    const auto expectToggles = [](QWidget& dialog, std::initializer_list<int> ids) {
        for (int id : ids) EXPECT_NE(Control<ToggleButton>(&dialog, id), nullptr) << "control " << id;
    };
    // The dialogs are never shown: their controls must exist once the constructor returns.
    AdDaTestWindow adda(nullptr);
    expectToggles(adda, {kAdChannelIds[0].toggle, kAdChannelIds[15].toggle, kDaChannelIds[0].toggle,
                         kDaChannelIds[15].toggle, adda_ids::kAutoDa});
    PwmEncTestWindow pwmEnc(nullptr);
    expectToggles(pwmEnc, {pwm_ids::kEnableBase, pwm_ids::kEnableBase + 15, enc_ids::kEnableBase,
                           enc_ids::kEnableBase + 15});
    IntTimerWindow intTimer(nullptr);
    expectToggles(intTimer, {int_ids::kExtBase, int_ids::kExtBase + 3, int_ids::kTimerButton[0],
                             int_ids::kTimerButton[1]});
}

}  // namespace
}  // namespace ktmox::center::test

// The controls the A/D D/A dialog rewrites on every tick look exactly as the
// plain ones they stand for: a read-out as a label with the same text, a track
// bar as a slider at the same position, on the screen after any run of changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QStyleFactory>

#include "ReadOut.h"
#include "TestDialogControls.h"
#include "TrackBar.h"
#include "WidgetTestSupport.h"

namespace ktmox::center::test {
namespace {

// What the screen shows of a widget (the window's backing store), not a fresh rendering.
QImage OnScreen(QWidget* widget) {
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return window->screen()->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height()).toImage();
}

// Counts the paint events a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

int DifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int different = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) different += a.pixel(x, y) != b.pixel(x, y);
    }
    return different;
}

// On each style, over a group box (Fusion tints its inside): the same pixels,
// and the group box under the read-out is not painted again for a new text.
TEST(ReadOuts, ReadOutShowsWhatALabelShows) {
    RestoreStyle restore;
    for (const QString& style : QStyleFactory::keys()) {
        SCOPED_TRACE(style.toStdString());
        QApplication::setStyle(style);
        QWidget window;
        UseDialogFont(&window, QStringLiteral("Courier"), 10);
        auto* layout = new QGridLayout(&window);
        auto* group = new QGroupBox(QStringLiteral("A/D"), &window);
        layout->addWidget(group);
        auto* grid = new QGridLayout(group);
        auto* readOut = new ReadOut(QStringLiteral("0"), {QStringLiteral("-10.000")}, group);
        auto* label = new QLabel(QStringLiteral("0"), group);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFixedSize(readOut->size());
        grid->addWidget(readOut, 0, 0);
        grid->addWidget(label, 0, 1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QImage before = OnScreen(readOut);
        for (const char* text : {"-10.000", "  9.995", "  0.005", "-2048", "0", "2047"}) {
            readOut->setText(QString::fromLatin1(text));
            label->setText(QString::fromLatin1(text));
            QTest::qWait(20);
            const QImage shown = OnScreen(readOut);
            EXPECT_EQ(DifferentPixels(shown, OnScreen(label)), 0) << text;
            EXPECT_GT(DifferentPixels(shown, before), 0) << "the screen shows the new text " << text;
            before = shown;
        }
        PaintCount underneath(group);
        for (const char* text : {"-1", "2"}) {
            readOut->setText(QString::fromLatin1(text));
            QTest::qWait(20);
        }
        EXPECT_EQ(underneath.paints, 0);
    }
}

// A window holding one slider of the A/D column's kind in a group box.
template <class Slider>
struct SliderWindow {
    SliderWindow(bool enabled, const QPalette& palette) {
        window.setPalette(palette);
        auto* layout = new QGridLayout(&window);
        layout->setContentsMargins(7, 5, 7, 5);  // at odd places in the window, for the patterns' sake
        auto* group = new QGroupBox(QStringLiteral("A/D"), &window);
        layout->addWidget(group);
        auto* grid = new QGridLayout(group);
        slider = new Slider(Qt::Horizontal, group);
        slider->setRange(-2048, 2047);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setTickInterval(512);
        slider->setFixedWidth(160);
        slider->setEnabled(enabled);
        slider->setFocusPolicy(Qt::NoFocus);  // a focus frame would tell two apart
        grid->addWidget(slider, 0, 0);
        window.show();
    }
    QWidget window;
    Slider* slider;
};

// Positions that jitter by less than a pixel, then cross pixels, then jump: after
// each, the screen shows what a full repaint shows, and what a plain slider shows;
// also with a palette whose button colour makes the dither of a disabled handle
// (Windows) visible.
TEST(ReadOuts, TrackBarShowsWhatASliderShows) {
    RestoreStyle restore;
    for (const QString& style : QStyleFactory::keys()) {
        QApplication::setStyle(style);
        QPalette dithered = QApplication::palette();
        dithered.setColor(QPalette::Button, QColor(200, 120, 120));
        for (const QPalette& palette : {QApplication::palette(), dithered})
        for (bool enabled : {false, true}) {
            SCOPED_TRACE(style.toStdString() + (enabled ? " enabled" : " disabled") +
                         (palette == dithered ? ", dithered" : ""));
            SliderWindow<TrackBar> bar(enabled, palette);
            SliderWindow<QSlider> plain(enabled, palette);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar.window));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.window));
            // A plain slider's first paint may be off (see TrackBar): it is compared once it has moved.
            for (int value : {3, -5, 8, -8, 40, 41, 100, -2048, 2047, 1024, 1030, 2047, -1}) {
                bar.slider->setValue(value);
                plain.slider->setValue(value);
                QTest::qWait(10);
                const QImage shown = OnScreen(bar.slider);
                EXPECT_EQ(DifferentPixels(shown, OnScreen(plain.slider)), 0) << value;
                bar.slider->update();
                QTest::qWait(10);
                EXPECT_EQ(DifferentPixels(shown, OnScreen(bar.slider)), 0) << value << ", repainted whole";
            }
            // Nothing under the bar is painted again as it moves; a jitter below a pixel paints nothing.
            PaintCount underneath(bar.slider->parentWidget());
            PaintCount itself(bar.slider);
            bar.slider->setValue(-1000);
            QTest::qWait(10);
            EXPECT_EQ(itself.paints, 1);
            bar.slider->setValue(-1001);
            QTest::qWait(10);
            EXPECT_EQ(itself.paints, 1);
            EXPECT_EQ(underneath.paints, 0);
        }
    }
}

}  // namespace
}  // namespace ktmox::center::test

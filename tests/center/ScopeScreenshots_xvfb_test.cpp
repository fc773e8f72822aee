// The Scope window rendered on a virtual X server with live traces: six A/D
// channels looped back from D/A waves the test writes, and a counting encoder.
// The screenshot is saved next to the test program (scope.png, for the README)
// and must show the traces in their own colours.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <cmath>

#include "RobotIoTestWindow.h"
#include "ScopeSignals.h"
#include "ScopeLauncher.h"
#include "ScopeWindow.h"
#include "ScreenshotSupport.h"
#include "WidgetTestSupport.h"
#include "ktmox.h"

namespace ktmox::center::test {
namespace {

using namespace scope;

// Pixels of exactly the trace's colour: the traces are drawn without antialiasing.
int PixelsOf(const QImage& image, int signal) {
    const QRgb colour = QColor::fromRgb(SignalColour(signal)).rgb();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) n += (row[x] | 0xFF000000u) == colour ? 1 : 0;
    }
    return n;
}

TEST(ScopeScreenshots, ScopeWithLiveTraces) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    RobotIoTestWindow main;  // resets the board as it opens
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    ktmox_dev* dev = nullptr;
    ASSERT_EQ(ktmox_open(nullptr, -1, &dev), KTMOX_SUCCESS);
    // Encoder 1 counts while PWM 1 runs.
    ASSERT_EQ(ktmox_pwm_duty(dev, 0, 0, 255), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_pwm_start(dev, 0, 0), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_enc_start(dev, 0, 0), KTMOX_SUCCESS);
    main.findChild<QAction*>(QStringLiteral("actionScope"))->trigger();
    auto* scope = scope::OpenedScopeWindow(&main);
    ASSERT_NE(scope, nullptr);
    scope->resize(1100, 640);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scope));

    constexpr int kWaves = 6;
    SignalMask chosen = SignalBit(EncoderSignal(0));
    for (int n = 0; n < kWaves; ++n) chosen |= SignalBit(AdSignal(n));
    for (int signal = 0; signal < kSignals; ++signal) {
        auto* box = scope->findChild<QCheckBox*>(QStringLiteral("scopeSignal%1").arg(signal));
        if (box->isChecked() != ((chosen & SignalBit(signal)) != 0)) box->click();
    }
    scope->findChild<QSpinBox*>(QStringLiteral("scopeTimeBase"))->setValue(3);
    auto* rate = scope->findChild<QComboBox*>(QStringLiteral("scopeRate"));
    rate->setCurrentIndex(rate->findData(1000));

    // Six waves of their own frequency, phase and shape, written every 5 ms.
    QElapsedTimer clock;
    clock.start();
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        const double t = clock.elapsed() / 1000.0;
        for (int n = 0; n < kWaves; ++n) {
            double wave = std::sin(2 * M_PI * (0.6 + 0.35 * n) * t + n);
            if (n == 4) wave = wave > 0 ? 0.8 : -0.8;  // a square wave
            if (n == 5) wave = std::fmod(t * 1.5, 2.0) - 1.0;  // a sawtooth
            ktmox_da_write(dev, 0, n, static_cast<int32_t>(std::lround((1500 - 150 * n) * wave)));
        }
    });
    writer.start(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scope->Session().VisibleTo() > 3.2; }, 20000));
    writer.stop();
    QTest::qWait(100);
    // The cursor's read-out: a line at a time in the middle of the plot, the values in the legend.
    ScopeChart& chart = scope->Chart();
    chart.SetCursorX(chart.PlotArea().center().x() + chart.PlotArea().width() / 6);
    EXPECT_EQ(chart.ReadOut().size(), kWaves + 2);
    QTest::qWait(200);

    const QImage shot = Screenshot(scope, "scope");
    ExpectAPicture(shot, scope);
    // Counted inside the plot alone: the legend and the check boxes carry the colours too.
    const QRect plot = chart.PlotArea().translated(chart.mapTo(scope, QPoint(0, 0)));
    const qreal ratio = shot.devicePixelRatio();
    const QImage inside = shot.copy(QRect(plot.topLeft() * ratio, plot.size() * ratio));
    int traces = 0;
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) != 0 && PixelsOf(inside, signal) > 200) ++traces;
    }
    EXPECT_EQ(traces, kWaves + 1) << "every trace shows in its own colour";
    ktmox_close(dev);
}

}  // namespace
}  // namespace ktmox::center::test

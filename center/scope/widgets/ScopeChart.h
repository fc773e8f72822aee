// The scope's strip chart: the chosen traces of the view's history over the
// time base, drawn at the window's frame rate from the decimated columns (the
// minimum and maximum of each trace per pixel column, one polyline per trace and
// unbroken stretch), A/D volts on the left axis, encoder counts on the right,
// a legend with each trace's colour and value, and a cursor read-out: with the
// mouse over the plot the legend shows the values at the cursor's time.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "ChartBins.h"
#include "ScopeView.h"

namespace ktmox::center::scope {

struct ScaleSettings {
    bool automatic = true;
    ValueRange volts{-10.0, 10.0, true};
    ValueRange counts{0.0, 16777215.0, true};
};

class ScopeChart : public QWidget {
    Q_OBJECT
public:
    ScopeChart(const ScopeView& view, QWidget* parent);

    void SetScale(const ScaleSettings& scale);
    // The cursor at widget position x, as a mouse move puts it; nullopt: none.
    void SetCursorX(std::optional<int> x);
    // The time under the cursor, when it is over the plot.
    std::optional<double> CursorTime() const;
    // The legend's text: "t = ..." and each trace's value at the cursor (or the newest sample).
    QStringList ReadOut() const;

    QRect PlotArea() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Axis {
        double lo = 0, hi = 1;
        bool shown = false;
    };
    struct Frame {
        QRect plot;
        QRect legend;
        double from = 0, to = 1;  // seconds
        Axis volts, counts;
    };

    Frame Layout() const;
    void Bin(const Frame& frame);
    void FitAxes(Frame& frame) const;
    double X(const Frame& frame, double t) const;
    void DrawGrid(QPainter& painter, const Frame& frame) const;
    void DrawTrace(QPainter& painter, const Frame& frame, int signal);
    void DrawCursor(QPainter& painter, const Frame& frame) const;
    void DrawLegend(QPainter& painter, const Frame& frame) const;
    void DrawBanner(QPainter& painter, const Frame& frame) const;
    int LegendEntryWidth() const;
    int LegendHeight(int width) const;

    const ScopeView& view_;
    ScaleSettings scale_;
    ChartBins bins_;
    std::optional<int> cursorX_;
    std::vector<QPointF> points_;  // one trace's polyline, reused frame after frame
};

}  // namespace ktmox::center::scope

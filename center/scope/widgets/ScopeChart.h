// The scope's strip chart: the chosen traces of the view's history over the
// time base, redrawn at the window's frame rate. Each trace is drawn from the
// decimated columns (its minimum and maximum per pixel column) straight into the
// plot's pixels (a trace beyond a fixed scale is marked along the edge); A/D
// volts on the left axis, encoder counts on the right, seconds before the newest
// sample below, a legend
// with each trace's colour, and a cursor read-out: with the mouse over the plot a
// line marks its time and the legend shows each trace's value there. The board's
// interrupt events in view are thin vertical lines, each named by its input.
#pragma once

#include <QHash>
#include <QImage>
#include <QStaticText>
#include <QWidget>
#include <optional>
#include <vector>

#include "ChartBins.h"
#include "ScopeScale.h"
#include "ScopeView.h"
#include "TraceRaster.h"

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
    // New samples are in: repaints the plot and its time axis, or the whole chart
    // when anything around the plot changes (an axis, the legend, the state).
    void Refresh();
    // The cursor at widget position x, as a mouse move puts it; nullopt: none.
    void SetCursorX(std::optional<int> x);
    // The time under the cursor, when it is over the plot.
    std::optional<double> CursorTime() const;
    // The cursor's read-out, empty without a cursor: "t = -1.234 s" (before the
    // newest sample), then each
    // trace's value at the sample nearest to that time ("A/D 1  2.5000 V").
    QStringList ReadOut() const;

    // The tick labels the axes show now (empty for an axis not shown), and the
    // fixed or fitted ranges of the value axes.
    struct AxisLabels {
        QStringList volts, counts, time;
        ValueRange voltsRange, countsRange;
    };
    AxisLabels Labels() const;

    // The markers of the interrupt events within the plot now, left to right.
    std::vector<EventMarker> Markers() const;

    QRect PlotArea() const;
    QRect LegendArea() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The chart as a picture, without the state's banner ("paused"): for export.
    QImage Picture();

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
        QRect plot;             // widget coordinates
        QRect legend;
        int columns = 1;        // device pixels across the plot: one bin each
        int rows = 1;           // device pixels down the plot
        double binWidth = 1;    // seconds
        int64_t firstColumn = 0;
        double from = 0, to = 1;  // seconds at the plot's left and right edges
        double now = 1;           // the newest sample's time: the time axis counts back from it
        Axis volts, counts;
    };

    // Widths that depend on the font alone, measured once per font.
    struct TextMetrics {
        QFont font;
        bool valid = false;
        int voltsLabel = 0, countsLabel = 0, legendEntry = 0, compactEntry = 0, height = 0, timeTitle = 0;
        int markerLabel = 0;
    };

    const TextMetrics& Metrics() const;
    Frame Layout() const;
    static int RowTicks(const Frame& frame);
    static int TimeTicks(const Frame& frame);
    std::optional<double> CursorTime(const Frame& frame) const;
    QStringList ReadOut(const Frame& frame) const;
    void Bin(const Frame& frame) const;
    void FitAxes(Frame& frame) const;
    // The frame a paint would draw, binned and fitted.
    Frame Prepared() const;
    double X(const Frame& frame, double t) const;
    // Where the plot's pixels go: the painter's own device, or plot_.
    std::optional<PixelPlane> DirectPlane(QPainter& painter, const Frame& frame) const;
    PixelPlane OwnPlane(const Frame& frame);
    void RenderPlot(const PixelPlane& plane, const Frame& frame, const TickSet& times, const TickSet& rows);
    // Draws the trace's pixels from column `from` on into the trace layer.
    void DrawTrace(const PixelPlane& layer, const Frame& frame, int signal, int from);
    // Brings the trace layer to the frame: scrolled and its newest columns drawn,
    // or drawn whole when anything but the time moved.
    void UpdateTraces(const Frame& frame);
    void DrawTimeLabels(QPainter& painter, const Frame& frame, const TickSet& times);
    void DrawValueLabels(QPainter& painter, const Frame& frame, const TickSet& rows);
    QRect TimeTitleBox(const Frame& frame) const;
    // The markers of the frame's events into out; the lines into the plot's pixels,
    // their names over them.
    void FindMarkers(const Frame& frame, std::vector<EventMarker>& out) const;
    void DrawMarkers(const PixelPlane& plane) const;
    void DrawMarkerLabels(QPainter& painter, const Frame& frame);
    void DrawCursor(QPainter& painter, const Frame& frame, const QStringList& readOut) const;
    void DrawLegend(QPainter& painter, const Frame& frame, const QStringList& readOut);
    void DrawBanner(QPainter& painter, const Frame& frame) const;
    // Text whose layout is kept from frame to frame (tick labels, trace names).
    void DrawLabel(QPainter& painter, const QRect& box, Qt::Alignment alignment, const QString& text);
    int LegendHeight(int width) const;
    int LegendEntryWidth(int width) const;

    // What the parts around the plot show; a change repaints all of the chart.
    struct Surround {
        QRect plot;
        double voltsLo = 0, voltsHi = 0, countsLo = 0, countsHi = 0;
        SignalMask chosen = 0;
        SamplerState state = SamplerState::Starting;
        bool paused = false;
        bool cursor = false;
        bool operator==(const Surround&) const = default;
    };
    Surround SurroundOf(const Frame& frame) const;
    QRect TimeAxisArea(const Frame& frame) const;

    // What the automatic axes were fitted to, and the fit.
    struct FitKey {
        uint64_t generation = 0, appended = 0;
        int64_t first = 0, last = -1;
        SignalMask chosen = 0;
        int rows = 0;
        bool operator==(const FitKey&) const = default;
    };

    const ScopeView& view_;
    Surround painted_;
    mutable FitKey fitKey_{~uint64_t{0}};
    mutable ValueRange fitVolts_, fitCounts_;
    ScaleSettings scale_;
    mutable ChartBins bins_;
    std::optional<int> cursorX_;
    mutable TextMetrics metrics_;
    QImage plot_;
    // The traces on the plot's background, without the grid, kept from frame to
    // frame; what they were drawn for.
    struct LayerKey {
        int columns = 0, rows = 0;
        double binWidth = 0, voltsLo = 0, voltsHi = 0, countsLo = 0, countsHi = 0;
        SignalMask chosen = 0;
        uint64_t generation = 0;
        bool operator==(const LayerKey&) const = default;
    };
    LayerKey LayerKeyOf(const Frame& frame) const;
    QImage traces_;
    LayerKey layerKey_;
    int64_t layerFirst_ = 0;
    bool layerDrawn_ = false;
    QHash<QString, QStaticText> labels_;
    std::vector<EventMarker> markers_;
    bool picture_ = false;
};

}  // namespace ktmox::center::scope

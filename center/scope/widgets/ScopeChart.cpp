/*
 * Paints a scope's traces, axes, event markers, cursor and legend, redrawing as little as it can
 * while the plot scrolls. Each paint lays out a frame, sorts new samples into time columns, fits
 * the value axes, then renders the plot as raw pixels and adds the text with QPainter. The traces
 * live in a picture of their own that moves left with time, so usually just the newest columns are
 * drawn; grid and markers are added to a copy. Layout, bins and axes must be prepared in that
 * order, and several members keep results from one frame to the next under keys that tell when
 * they are stale.
 */
#include "ScopeChart.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ScopeScale.h"
#include "TraceRaster.h"

namespace ktmox::center::scope {

namespace {

constexpr int kMargin = 8;
constexpr int kSwatch = 10;
// Layout gives the plot at least this size even in a smaller widget; the plot then reaches past
// the widget's edge.
constexpr int kMinPlotWidth = 200;
constexpr int kMinPlotHeight = 120;
constexpr int kLabelCacheLimit = 512;
constexpr int kUnsharedCopyPixels = 32000;
// Rows of the mark along the plot's edge where a trace leaves a fixed scale.
constexpr int kClipMark = 4;
constexpr int kFullLegendRows = 3;
constexpr const char* kTimeTitle = "s before now";

// Also the sign of an untouched pixel: RenderPlot puts the grid wherever it finds exactly this
// colour, so a trace of the same colour would be overdrawn by grid lines.
const QColor kPlotBackground(255, 255, 255);
const QColor kWindowBackground(240, 240, 240);
const QColor kGrid(225, 225, 225);
const QColor kFrameColour(120, 120, 120);
const QColor kText(40, 40, 40);
const QColor kCursor(60, 60, 60);
// One per interrupt input, apart from the traces' colours.
const QColor kMarker[kIntInputs] = {QColor(200, 0, 90), QColor(205, 100, 0), QColor(110, 40, 190), QColor(0, 125, 125)};

// The palette has no alpha; fromRgb ignores that and rgb() later gives an opaque 0xFF pixel, as
// both formats DirectPlane accepts need.
QColor TraceColour(int signal) { return QColor::fromRgb(SignalColour(signal)); }

QString TickLabel(double value, int decimals) { return QString::fromStdString(TickText(value, decimals)); }

// The rows are cut to the plane, so a plane lower than the mark is filled whole: height 3 and top
// -1 give rows 0 to 2. The column is not checked; the caller must pass one inside the plane.
void MarkClipped(const PixelPlane& plane, int x, int top, uint32_t colour) {
    for (int y = std::max(0, top); y < std::min(plane.height, top + kClipMark); ++y) {
        plane.pixels[static_cast<std::ptrdiff_t>(y) * plane.stride + x] = colour;
    }
}

}  // namespace

// Ticks along the value axes and the time axis: about one per 40 and 90 pixels.
int ScopeChart::RowTicks(const Frame& frame) { return std::max(2, frame.plot.height() / 40); }
int ScopeChart::TimeTicks(const Frame& frame) { return std::max(2, frame.plot.width() / 90); }

// The view is held by reference and must outlive the chart.
ScopeChart::ScopeChart(const ScopeView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("scopeChart"));
    // Without tracking Qt sends moves only while a button is held, and the cursor would not follow
    // the mouse.
    setMouseTracking(true);
    // Qt then does not clear the widget before a paint, so paintEvent has to cover its whole area
    // itself, margins included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize ScopeChart::sizeHint() const { return {820, 520}; }
QSize ScopeChart::minimumSizeHint() const { return {kMinPlotWidth + 160, kMinPlotHeight + 120}; }

// The ends are stored as typed; FitAxes puts them in order and within the limits at each frame.
void ScopeChart::SetScale(const ScaleSettings& scale) {
    scale_ = scale;
    update();
}

// The position is in widget pixels and may lie outside the plot, which CursorTime sorts out. The
// whole widget is repainted because the legend switches between names and values.
void ScopeChart::SetCursorX(std::optional<int> x) {
    cursorX_ = x;
    update();
}

void ScopeChart::mouseMoveEvent(QMouseEvent* event) { SetCursorX(event->position().toPoint().x()); }

void ScopeChart::leaveEvent(QEvent*) { SetCursorX(std::nullopt); }

// Measuring text is kept out of the frame path: the widths are taken once and again when the font
// changes.
const ScopeChart::TextMetrics& ScopeChart::Metrics() const {
    if (!metrics_.valid || metrics_.font != font()) {
        const QFontMetrics metrics = fontMetrics();
        metrics_.font = font();
        metrics_.valid = true;
        // Fixed sample texts are measured instead of the current labels, so the plot's edges stay
        // where they are when an axis refits.
        metrics_.voltsLabel = metrics.horizontalAdvance(QStringLiteral("-10.000"));
        metrics_.countsLabel = metrics.horizontalAdvance(QStringLiteral("16777215"));
        metrics_.legendEntry = kSwatch + 6 + metrics.horizontalAdvance(QStringLiteral("ENC 16  16777215 counts")) + 14;
        metrics_.compactEntry = kSwatch + 4 + metrics.horizontalAdvance(QStringLiteral("16777215")) + 8;
        metrics_.height = metrics.height();
        metrics_.timeTitle = metrics.horizontalAdvance(QString::fromLatin1(kTimeTitle)) + 6;
        metrics_.markerLabel = metrics.horizontalAdvance(QStringLiteral("INT0")) + 6;
    }
    return metrics_;
}

// With entries 200 wide in 600 pixels, three fit a row: 9 signals fill three rows and stay full,
// 10 would need a fourth and go compact. The lower bounds of 1 keep the division valid in a very
// narrow legend.
int ScopeChart::LegendEntryWidth(int width) const {
    // Past three rows of full entries (name, value and unit) the legend goes compact:
    // the name alone, or the value alone under the cursor, the colour saying which.
    const int entries = std::max(1, SignalCount(view_.Settings().chosen));
    const int perRow = std::max(1, width / Metrics().legendEntry);
    return (entries + perRow - 1) / perRow > kFullLegendRows ? Metrics().compactEntry : Metrics().legendEntry;
}

// Rounds up to whole rows: 10 entries at 4 a row give (10 + 3) / 4 = 3. With no signal chosen one
// row is still kept.
int ScopeChart::LegendHeight(int width) const {
    const int entries = std::max(1, SignalCount(view_.Settings().chosen));
    const int perRow = std::max(1, width / LegendEntryWidth(width));
    const int rows = (entries + perRow - 1) / perRow;
    return rows * (Metrics().height + 2) + kMargin;
}

// Works out the geometry and the time window, leaving the value ranges to FitAxes. The plot and
// legend rectangles are in widget pixels, columns and rows in device pixels: at a ratio of 1.5 a
// plot 600 wide has 900 columns.
ScopeChart::Frame ScopeChart::Layout() const {
    const TextMetrics& metrics = Metrics();
    const ScopeSettings& settings = view_.Settings();
    Frame frame;
    frame.volts.shown = (settings.chosen & kAdSignals) != 0;
    frame.counts.shown = (settings.chosen & kEncoderSignals) != 0;
    // The volts margin is kept even when no A/D channel is shown, so the plot's left edge does not
    // jump as signals are chosen.
    const int left = metrics.voltsLabel + 2 * kMargin;
    const int right = frame.counts.shown ? metrics.countsLabel + 2 * kMargin : 2 * kMargin;
    // Room for the unit names above the top tick labels, which reach half a line up.
    const int top = metrics.height * 3 / 2 + kMargin;
    const int plotWidth = std::max(kMinPlotWidth, width() - left - right);
    const int legend = LegendHeight(plotWidth);
    const int bottom = metrics.height + kMargin + legend;
    frame.plot = QRect(left, top, plotWidth, std::max(kMinPlotHeight, height() - top - bottom));
    frame.legend = QRect(left, frame.plot.bottom() + metrics.height + kMargin, plotWidth, legend);

    const double ratio = devicePixelRatioF();
    frame.columns = std::max(1, static_cast<int>(std::lround(frame.plot.width() * ratio)));
    frame.rows = std::max(1, static_cast<int>(std::lround(frame.plot.height() * ratio)));
    // From the time base alone, so that the columns stay the same frame after frame.
    frame.binWidth = settings.timeBaseS / static_cast<double>(frame.columns);
    // With no samples the newest time is taken half a column before the end of the time base, so
    // the window starts at column 0 and rounding cannot tip it into a neighbour.
    const double newest = view_.History().Size() > 0 ? view_.VisibleTo() : settings.timeBaseS - frame.binWidth / 2;
    // Columns are numbered from time zero, so a sample keeps its column while the plot scrolls.
    // With 10 s over 800 columns each is 0.0125 s; a newest sample at 20.006 s falls into column
    // 1600, the first shown is 801, and the window runs from 10.0125 to 20.0125 s.
    const auto last = static_cast<int64_t>(std::floor(newest / frame.binWidth));
    frame.firstColumn = last - frame.columns + 1;
    frame.from = static_cast<double>(frame.firstColumn) * frame.binWidth;
    frame.to = static_cast<double>(last + 1) * frame.binWidth;
    // The time axis counts back from the plot's right edge, within a column of the
    // newest sample: its grid then stays put from frame to frame.
    frame.now = frame.to;
    return frame;
}

void ScopeChart::Bin(const Frame& frame) const {
    // A plot's width of columns before the plot as well: a line comes into the
    // plot from the last sample before its left edge.
    const auto count = 2 * static_cast<size_t>(frame.columns) + 4;
    // The bins start over when the time base or the plot's width in device pixels changes;
    // otherwise Follow carries on with those already there. 800 columns ask for 1604 bins. The
    // exact comparison of widths holds because the same division yields the same value each frame.
    if (bins_.Width() != frame.binWidth || bins_.Count() != count) bins_.Reset(frame.binWidth, count);
    bins_.Follow(view_.History(), frame.from - frame.columns * frame.binWidth);
}

// Needs the bins of this frame, so Bin must have run. Both axes get a range even when one is not
// shown; with none of its signals chosen the automatic range has no data to fit.
void ScopeChart::FitAxes(Frame& frame) const {
    const SignalMask chosen = view_.Settings().chosen;
    if (!scale_.automatic) {
        const ValueRange volts = FixedRange(scale_.volts.lo, scale_.volts.hi, kVoltsLimits);
        const ValueRange counts = FixedRange(scale_.counts.lo, scale_.counts.hi, kCountsLimits);
        frame.volts.lo = volts.lo, frame.volts.hi = volts.hi;
        frame.counts.lo = counts.lo, frame.counts.hi = counts.hi;
    } else {
        const int64_t first = frame.firstColumn, last = frame.firstColumn + frame.columns - 1;
        const int rows = RowTicks(frame);
        // The refresh and the paint that follows it ask the same: the second answer is kept.
        const FitKey key{view_.History().Generation(), view_.History().Appended(), first, last, chosen, rows};
        if (!(key == fitKey_)) {
            fitKey_ = key;
            fitVolts_ = AutoRange(bins_.RangeOf(first, last, chosen & kAdSignals), kVoltsLimits, rows);
            fitCounts_ = AutoRange(bins_.RangeOf(first, last, chosen & kEncoderSignals), kCountsLimits, rows);
        }
        frame.volts.lo = fitVolts_.lo, frame.volts.hi = fitVolts_.hi;
        frame.counts.lo = fitCounts_.lo, frame.counts.hi = fitCounts_.hi;
    }
    for (Axis* axis : {&frame.volts, &frame.counts}) {
        // Keeps the divisions by hi - lo valid: 5..5 becomes 5..6. The negated test also catches a
        // hi that is not a number.
        if (!(axis->hi > axis->lo)) axis->hi = axis->lo + 1;
    }
}

// A time as a position in widget pixels: `from` gives the plot's left edge, `to` the edge just
// past its last pixel.
double ScopeChart::X(const Frame& frame, double t) const {
    return frame.plot.left() + (t - frame.from) / (frame.to - frame.from) * frame.plot.width();
}

QRect ScopeChart::PlotArea() const { return Layout().plot; }
QRect ScopeChart::LegendArea() const { return Layout().legend; }

// The order matters: Bin works on the columns Layout set, and FitAxes reads the bins. Fitting
// first would use the samples of the frame before.
ScopeChart::Frame ScopeChart::Prepared() const {
    Frame frame = Layout();
    Bin(frame);
    FitAxes(frame);
    return frame;
}

// The tick texts and ranges as a paint would work them out, through the same calls. A time label
// that the axis title covers is still listed here, though DrawTimeLabels leaves it out.
ScopeChart::AxisLabels ScopeChart::Labels() const {
    const Frame frame = Prepared();
    AxisLabels labels;
    // Times run from minus the time base to 0: a 10 s window has ticks within -10..0.
    const TickSet times = NiceTicks(frame.from - frame.now, frame.to - frame.now, TimeTicks(frame));
    for (double t : times.values) labels.time << TickLabel(t, times.decimals);
    if (frame.volts.shown) {
        const TickSet volts = NiceTicks(frame.volts.lo, frame.volts.hi, RowTicks(frame));
        for (double v : volts.values) labels.volts << TickLabel(v, volts.decimals);
    }
    if (frame.counts.shown) {
        const TickSet counts = NiceTicks(frame.counts.lo, frame.counts.hi, RowTicks(frame), kCountsLimits.minimumStep);
        for (double v : counts.values) labels.counts << TickLabel(v, counts.decimals);
    }
    labels.voltsRange = {frame.volts.lo, frame.volts.hi, frame.volts.shown};
    labels.countsRange = {frame.counts.lo, frame.counts.hi, frame.counts.shown};
    return labels;
}

std::optional<double> ScopeChart::CursorTime() const {
    if (!cursorX_) return std::nullopt;
    return CursorTime(Layout());
}

// Takes the time at the middle of the cursor's pixel: in a plot 500 wide showing 10 s, the first
// pixel stands for 0.01 s after the left edge. QRect's right() is the last pixel inside, so it
// still counts as on the plot.
std::optional<double> ScopeChart::CursorTime(const Frame& frame) const {
    if (!cursorX_ || *cursorX_ < frame.plot.left() || *cursorX_ > frame.plot.right()) return std::nullopt;
    return frame.from + (*cursorX_ - frame.plot.left() + 0.5) / frame.plot.width() * (frame.to - frame.from);
}

QStringList ScopeChart::ReadOut() const {
    if (!cursorX_) return {};
    return ReadOut(Layout());
}

// The first line is the time, then one for each chosen signal in rising order; DrawLegend finds
// its entries by that position. An empty list means that no cursor is on the plot, which
// DrawCursor and DrawLegend rely on.
QStringList ScopeChart::ReadOut(const Frame& frame) const {
    const ScopeHistory& history = view_.History();
    const std::optional<double> cursor = CursorTime(frame);
    QStringList lines;
    if (!cursor) return lines;
    const bool any = history.Size() > 0;
    const size_t nearest = any ? history.Nearest(*cursor) : 0;
    // In seconds before the newest sample, as the time axis counts.
    lines << (any ? QStringLiteral("t = %1 s").arg(history.Time(nearest) - view_.VisibleTo(), 0, 'f', 3)
                  : QStringLiteral("t = -"));
    const SignalMask chosen = view_.Settings().chosen;
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) == 0) continue;
        // Without samples the value is NaN, which FormatValue shows as "-"; Nearest is not asked
        // then.
        const double value = any ? history.Value(nearest, signal) : std::nan("");
        // The two spaces separate name and value for the compact legend, which splits there; a
        // name has a single space in it.
        lines << QString::fromStdString(SignalName(signal) + "  " + FormatValue(signal, value));
    }
    return lines;
}

// Draws one signal from column `from` to the right edge of the layer. Columns left of `from` reach
// the raster as negative positions: it draws nothing there but joins the line to them.
void ScopeChart::DrawTrace(const PixelPlane& layer, const Frame& frame, int signal, int from) {
    const Axis& axis = SignalAt(signal).kind == SignalKind::AdVolts ? frame.volts : frame.counts;
    // The top of the axis falls on row 0 and the bottom on the last row: 401 rows for -10..10 V
    // make 20 rows a volt, with 0 V on row 200.
    const double scale = (frame.rows - 1) / (axis.hi - axis.lo);
    const uint32_t colour = TraceColour(signal).rgb();
    // Pixels from column `from` on; the line comes in from the last column with a
    // sample before it, as it would in a picture drawn whole.
    const PixelPlane part{layer.pixels + from, layer.stride, layer.width - from, layer.height};
    TraceRaster raster(part, colour);
    const SignalMask bit = SignalBit(signal);
    int start = from;
    // Goes back at most one plot width before the plot, which is as far as Bin asks the bins to
    // reach.
    while (start > -frame.columns) {
        const ChartBins::Column* column = bins_.At(frame.firstColumn + --start);
        if (column != nullptr && column->samples != 0) break;
    }
    for (int x = start; x < frame.columns; ++x) {
        const ChartBins::Column* column = bins_.At(frame.firstColumn + x);
        // A column no sample fell into is only a sparse rate: the line goes on across it.
        if (column == nullptr || column->samples == 0) continue;
        // A gap in the data and a reading of this signal that failed both end the line, unlike an
        // empty column, which it crosses.
        if (column->gapBefore) raster.Break();
        if ((column->valid & bit) == 0) {
            raster.Break();
            continue;
        }
        raster.Column(x - from, (axis.hi - column->lo[signal]) * scale, (axis.hi - column->hi[signal]) * scale);
        // Beyond the scale the line runs along the edge: a band several rows deep
        // there says that the values lie outside, where one row would look like a value.
        if (x < from) continue;
        // Here x - from is at least 0, as MarkClipped needs. The raster may still hold this column
        // back and draw it later; both use one colour, so the order does not show. Samples spread
        // wider than the scale get both marks.
        if (column->hi[signal] > axis.hi) MarkClipped(part, x - from, 0, colour);
        if (column->lo[signal] < axis.lo) MarkClipped(part, x - from, part.height - kClipMark, colour);
    }
}

// Gives the plot's pixels inside the device being painted, or nothing when they cannot be written
// one to one; paintEvent then goes through OwnPlane.
std::optional<PixelPlane> ScopeChart::DirectPlane(QPainter& painter, const Frame& frame) const {
    // The device the painter really fills: the window's backing store in a paint
    // event, the picture in a grab or render.
    auto* device = dynamic_cast<QImage*>(painter.paintEngine()->paintDevice());
    if (device == nullptr) return std::nullopt;
    const QImage::Format format = device->format();
    // Both formats store an opaque colour as the same 32-bit word, so the same writes suit either.
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return std::nullopt;
    const QTransform& transform = painter.deviceTransform();
    // Rotation and shear are ruled out, and the scale must be the device ratio, so that one column
    // of the frame is one pixel of the image.
    if (transform.type() > QTransform::TxScale || transform.m11() != devicePixelRatioF() ||
        transform.m22() != devicePixelRatioF()) {
        return std::nullopt;
    }
    const QPoint origin = transform.map(QPointF(frame.plot.topLeft())).toPoint();
    // Writes through a raw pointer are not clipped by the painter, so the whole plot has to lie
    // inside the image.
    if (origin.x() < 0 || origin.y() < 0 || origin.x() + frame.columns > device->width() ||
        origin.y() + frame.rows > device->height()) {
        return std::nullopt;
    }
    // constBits: writing through it neither detaches the image from what shares it
    // nor copies it, as the paint engine's own writes do not.
    const int stride = static_cast<int>(device->bytesPerLine() / 4);
    auto* pixels = reinterpret_cast<uint32_t*>(const_cast<uchar*>(device->constBits()));
    return PixelPlane{pixels + static_cast<std::ptrdiff_t>(origin.y()) * stride + origin.x(), stride, frame.columns,
                      frame.rows};
}

// The picture is reused while its size holds. Its old content does not matter, because RenderPlot
// first copies the trace layer over each row.
PixelPlane ScopeChart::OwnPlane(const Frame& frame) {
    if (plot_.width() != frame.columns || plot_.height() != frame.rows) {
        plot_ = QImage(frame.columns, frame.rows, QImage::Format_RGB32);
        plot_.setDevicePixelRatio(devicePixelRatioF());
    }
    return {reinterpret_cast<uint32_t*>(plot_.bits()), static_cast<int>(plot_.bytesPerLine() / 4), frame.columns,
            frame.rows};
}

// What makes the whole trace picture stale when it changes. The first column is left out on
// purpose: a change there is a scroll, which UpdateTraces handles by moving the pixels.
ScopeChart::LayerKey ScopeChart::LayerKeyOf(const Frame& frame) const {
    return {frame.columns,  frame.rows,      frame.binWidth,       frame.volts.lo,          frame.volts.hi,
            frame.counts.lo, frame.counts.hi, view_.Settings().chosen, view_.History().Generation()};
}

// Brings the trace picture up to this frame. It holds background and traces without grid or
// markers, because the time grid stays put while the traces scroll and would otherwise be carried
// along.
void ScopeChart::UpdateTraces(const Frame& frame) {
    const LayerKey key = LayerKeyOf(frame);
    const uint32_t background = kPlotBackground.rgb();
    if (traces_.width() != frame.columns || traces_.height() != frame.rows) {
        // A new QImage has undefined pixels, so the flag forces a full drawing.
        traces_ = QImage(frame.columns, frame.rows, QImage::Format_RGB32);
        layerDrawn_ = false;
    }
    PixelPlane layer{reinterpret_cast<uint32_t*>(traces_.bits()), static_cast<int>(traces_.bytesPerLine() / 4),
                     frame.columns, frame.rows};
    const auto stride = static_cast<std::ptrdiff_t>(layer.stride);
    // Columns before the newest one drawn last time are finished: the picture moves
    // left by the columns the plot scrolled, and only the newest ones are drawn.
    int from = 0;
    const int64_t shift = frame.firstColumn - layerFirst_;
    // A window that moved back, or on by nearly its whole width, is drawn from scratch with `from`
    // at 0.
    if (layerDrawn_ && key == layerKey_ && shift >= 0 && shift < frame.columns - 1) {
        const auto moved = static_cast<int>(shift);
        // Last time's newest column, in this frame's place, may have taken more
        // samples: the line into it changes back to the column with a sample before it.
        from = frame.columns - 1 - moved;
        while (from > 0) {
            const ChartBins::Column* column = bins_.At(frame.firstColumn + --from);
            if (column != nullptr && column->samples != 0) break;
        }
        for (int y = 0; y < layer.height; ++y) {
            uint32_t* row = layer.pixels + y * stride;
            // Source and target overlap within the row, which memmove allows and memcpy does not.
            // The stale pixels left at the right end lie beyond `from` and are cleared next.
            if (moved > 0) std::memmove(row, row + moved, static_cast<size_t>(layer.width - moved) * sizeof(uint32_t));
        }
    }
    // After the move and before the traces: the redrawn columns must hold no remains of the old
    // line, which may have run differently.
    for (int y = 0; y < layer.height; ++y) std::fill_n(layer.pixels + y * stride + from, layer.width - from, background);
    const SignalMask chosen = view_.Settings().chosen;
    // Where traces cross, the higher signal number covers the lower. Partial and full drawings go
    // in the same order, so no seam shows at `from`.
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) != 0) DrawTrace(layer, frame, signal, from);
    }
    layerKey_ = key;
    layerFirst_ = frame.firstColumn;
    layerDrawn_ = true;
}

// Builds the plot in layers: traces first, grid wherever they left the background, markers over
// both. It all goes into the given plane, so the trace picture stays fit for the next scroll.
void ScopeChart::RenderPlot(const PixelPlane& plane, const Frame& frame, const TickSet& times, const TickSet& rows) {
    UpdateTraces(frame);
    const uint32_t background = kPlotBackground.rgb();
    const uint32_t grid = kGrid.rgb();
    const auto stride = static_cast<std::ptrdiff_t>(plane.stride);
    const auto* layer = reinterpret_cast<const uint32_t*>(traces_.constBits());
    const auto layerStride = static_cast<std::ptrdiff_t>(traces_.bytesPerLine() / 4);
    for (int y = 0; y < plane.height; ++y) {
        // Row by row because the two pictures can have different strides; their widths are both
        // the frame's columns.
        std::memcpy(plane.pixels + y * stride, layer + y * layerStride, static_cast<size_t>(plane.width) * sizeof(uint32_t));
    }
    // The grid goes under the traces: only where the plot shows its background.
    auto under = [background, grid](uint32_t& pixel) {
        if (pixel == background) pixel = grid;
    };
    for (double t : times.values) {
        // Ticks count back from the right edge: with 10 s over 800 columns, the tick at -5 s comes
        // to 5 / 0.0125 = column 400. A tick at the right edge can fall just past the last column,
        // hence the test.
        const auto x = static_cast<int>(std::floor((frame.now + t - frame.from) / frame.binWidth));
        if (x < 0 || x >= plane.width) continue;
        for (int y = 0; y < plane.height; ++y) under(plane.pixels[y * stride + x]);
    }
    // The volts own the grid when both axes are shown. paintEvent makes the same choice when it
    // works out `rows`; if the two differed, ticks of one axis would be placed on the scale of the
    // other.
    const Axis& gridAxis = frame.volts.shown || !frame.counts.shown ? frame.volts : frame.counts;
    // The same scale as in DrawTrace, so a trace at a tick's value lies on its grid line.
    const double rowScale = (plane.height - 1) / (gridAxis.hi - gridAxis.lo);
    for (double v : rows.values) {
        const auto y = static_cast<int>(std::lround((gridAxis.hi - v) * rowScale));
        if (y < 0 || y >= plane.height) continue;
        uint32_t* row = plane.pixels + y * stride;
        for (int x = 0; x < plane.width; ++x) under(row[x]);
    }
    DrawMarkers(plane);
}

// Draws a text from a cache of prepared layouts, as the same tick labels come back frame after
// frame. Without a right, bottom or centre flag the text starts at the box's top left.
void ScopeChart::DrawLabel(QPainter& painter, const QRect& box, Qt::Alignment alignment, const QString& text) {
    auto found = labels_.find(text);
    if (found == labels_.end()) {
        // Values that drift bring new texts all the time; emptying the whole cache bounds it at
        // the cost of a few new layouts.
        if (labels_.size() > kLabelCacheLimit) labels_.clear();
        QStaticText label(text);
        label.setTextFormat(Qt::PlainText);
        label.prepare(QTransform(), font());
        found = labels_.insert(text, label);
    }
    const QSizeF size = found->size();
    double x = box.left(), y = box.top();
    // right() and bottom() of a QRect name the last pixel inside, so 1 is added to get the edge.
    if (alignment & Qt::AlignRight) x = box.right() + 1 - size.width();
    if (alignment & Qt::AlignHCenter) x = box.left() + (box.width() - size.width()) / 2;
    if (alignment & Qt::AlignBottom) y = box.bottom() + 1 - size.height();
    if (alignment & Qt::AlignVCenter) y = box.top() + (box.height() - size.height()) / 2;
    painter.drawStaticText(QPointF(x, y), *found);
}

QRect ScopeChart::TimeTitleBox(const Frame& frame) const {
    return QRect(frame.plot.left(), frame.plot.bottom() + 3, Metrics().timeTitle, Metrics().height);
}

void ScopeChart::DrawTimeLabels(QPainter& painter, const Frame& frame, const TickSet& times) {
    const QRect& plot = frame.plot;
    const int textHeight = Metrics().height;
    painter.setPen(kText);
    // The axis' title at its left end, on the labels' line; a label it would cover is left out.
    const QRect title = TimeTitleBox(frame);
    DrawLabel(painter, title, Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(kTimeTitle));
    for (double t : times.values) {
        const QString label = TickLabel(t, times.decimals);
        const int x = static_cast<int>(std::lround(X(frame, frame.now + t)));
        // Two pixels of slack on each side, so a label that would all but touch the title is left
        // out too.
        const int half = fontMetrics().horizontalAdvance(label) / 2 + 2;
        const QRect box(x - half, plot.bottom() + 3, 2 * half, textHeight);
        if (box.intersects(title)) continue;
        DrawLabel(painter, box, Qt::AlignHCenter | Qt::AlignTop, label);
    }
}

void ScopeChart::DrawValueLabels(QPainter& painter, const Frame& frame, const TickSet& rows) {
    const QRect& plot = frame.plot;
    const int textHeight = Metrics().height;
    painter.setPen(kText);
    // In widget pixels, with the axis' top on the plot's first row and its bottom on the last,
    // like the traces and the grid.
    auto yOf = [&plot](const Axis& axis, double v) {
        return static_cast<int>(std::lround(plot.top() + (axis.hi - v) / (axis.hi - axis.lo) * (plot.height() - 1)));
    };
    if (frame.volts.shown) {
        // When volts are shown the grid is theirs, so `rows` holds the volts' ticks and needs no
        // second calculation.
        for (double v : rows.values) {
            DrawLabel(painter, QRect(0, yOf(frame.volts, v) - textHeight / 2, plot.left() - 4, textHeight),
                      Qt::AlignRight | Qt::AlignVCenter, TickLabel(v, rows.decimals));
        }
        DrawLabel(painter, QRect(0, 2, plot.left() - 4, plot.top()), Qt::AlignRight | Qt::AlignTop,
                  QStringLiteral("V"));
    }
    if (frame.counts.shown) {
        const TickSet counts = NiceTicks(frame.counts.lo, frame.counts.hi, RowTicks(frame), kCountsLimits.minimumStep);
        const int labelLeft = plot.right() + 7;
        for (double v : counts.values) {
            const int y = yOf(frame.counts, v);
            // Short marks outside the plot, because with both axes shown the grid lines follow the
            // volts and need not meet the counts' ticks.
            painter.drawLine(plot.right() + 1, y, plot.right() + 4, y);
            DrawLabel(painter, QRect(labelLeft, y - textHeight / 2, width() - labelLeft, textHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, TickLabel(v, counts.decimals));
        }
        DrawLabel(painter, QRect(labelLeft, 2, width() - labelLeft, plot.top()), Qt::AlignLeft | Qt::AlignTop,
                  QStringLiteral("counts"));
    }
}

// Finds the markers afresh into a list of its own and leaves alone the one the paint uses.
std::vector<EventMarker> ScopeChart::Markers() const {
    std::vector<EventMarker> markers;
    FindMarkers(Layout(), markers);
    return markers;
}

void ScopeChart::FindMarkers(const Frame& frame, std::vector<EventMarker>& out) const {
    const EventHistory* events = view_.Events();
    if (events == nullptr) {
        out.clear();
        return;
    }
    // A label's width is measured in widget pixels but markers are placed in device columns: 30
    // pixels at a ratio of 1.5 take 45 columns.
    const int labelColumns = static_cast<int>(std::ceil(Metrics().markerLabel * devicePixelRatioF()));
    MarkersInView(*events, frame.from, frame.binWidth, frame.columns, labelColumns, out);
}

// Draws from markers_, which FindMarkers must have filled for this frame before the plot is
// rendered.
void ScopeChart::DrawMarkers(const PixelPlane& plane) const {
    const auto stride = static_cast<std::ptrdiff_t>(plane.stride);
    for (const EventMarker& marker : markers_) {
        if (marker.column >= plane.width) continue;
        const uint32_t colour = kMarker[marker.input].rgb();
        for (int y = 0; y < plane.height; ++y) plane.pixels[y * stride + marker.column] = colour;
    }
}

void ScopeChart::DrawMarkerLabels(QPainter& painter, const Frame& frame) {
    const double ratio = devicePixelRatioF();
    const int height = Metrics().height, width = Metrics().markerLabel;
    // Inside the plot only: a paint of the scrolling plot does not reach beyond it.
    painter.save();
    painter.setClipRect(frame.plot);
    for (const EventMarker& marker : markers_) {
        if (!marker.labelled) continue;
        // Back from device columns to widget pixels: column 300 at a ratio of 1.5 is 200 pixels
        // from the plot's left edge.
        const int line = frame.plot.left() + static_cast<int>(marker.column / ratio);
        // Right of its line, or left of it at the plot's right edge.
        const bool right = line + 2 + width <= frame.plot.right();
        const QRect box(right ? line + 2 : line - 1 - width, frame.plot.top() + 1, width, height);
        painter.setPen(kMarker[marker.input]);
        DrawLabel(painter, box, (right ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop,
                  QString::fromStdString(InputName(marker.input)));
    }
    // Takes the clip off again; the cursor and the legend drawn afterwards would otherwise be cut
    // to it.
    painter.restore();
}

void ScopeChart::DrawCursor(QPainter& painter, const Frame& frame, const QStringList& readOut) const {
    // A read-out that is not empty also means that cursorX_ holds a position, which the lines
    // below use without a test.
    if (readOut.isEmpty()) return;
    painter.setPen(QPen(kCursor, 1, Qt::DashLine));
    painter.drawLine(*cursorX_, frame.plot.top(), *cursorX_, frame.plot.bottom());
    // The time of the sample the legend's values come from.
    const QString label = readOut[0];
    const QFontMetrics metrics = fontMetrics();
    QRect box(0, frame.plot.top() + 2, metrics.horizontalAdvance(label) + 8, metrics.height() + 2);
    // The time stands right of the cursor and moves to its left where it would reach the plot's
    // right edge.
    box.moveLeft(*cursorX_ + box.width() + 4 < frame.plot.right() ? *cursorX_ + 4 : *cursorX_ - box.width() - 4);
    painter.fillRect(box, kPlotBackground);
    painter.setPen(kText);
    painter.drawText(box, Qt::AlignCenter, label);
}

void ScopeChart::DrawLegend(QPainter& painter, const Frame& frame, const QStringList& readOut) {
    // Names only while no cursor is on the plot: their layout is kept, so watching
    // costs no text layout; with the cursor, each value at the cursor's sample.
    const int entryWidth = LegendEntryWidth(frame.legend.width());
    const bool compact = entryWidth != Metrics().legendEntry;
    const int perRow = std::max(1, frame.legend.width() / entryWidth);
    const int rowHeight = Metrics().height + 2;
    // Entries fill the rows from left to right: at 4 a row, entry 5 is the second of the second
    // row.
    auto box = [&](int entry) {
        return QRect(frame.legend.left() + (entry % perRow) * entryWidth,
                     frame.legend.top() + (entry / perRow) * rowHeight, entryWidth, rowHeight);
    };
    painter.setPen(kText);
    const SignalMask chosen = view_.Settings().chosen;
    int entry = 0;
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) == 0) continue;
        const QRect place = box(entry);
        painter.fillRect(QRect(place.left(), place.top() + (rowHeight - kSwatch) / 2, kSwatch, kSwatch),
                         TraceColour(signal));
        const QRect text = place.adjusted(kSwatch + 6, 0, 0, 0);
        if (readOut.size() > entry + 1) {
            QString line = readOut[entry + 1];
            // Reduces "A/D 1  -1.2354 V" to "-1.2354": first the part after the double space, then
            // its first word.
            if (compact) line = line.section(QStringLiteral("  "), 1).section(QLatin1Char(' '), 0, 0);
            // Drawn without the label cache, which the changing values would soon fill.
            painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, line);
        } else {
            const std::string name = SignalName(signal);
            DrawLabel(painter, text, Qt::AlignLeft | Qt::AlignVCenter,
                      QString::fromStdString(compact ? name : name + " (" + SignalUnit(signal) + ")"));
        }
        ++entry;
    }
}

void ScopeChart::DrawBanner(QPainter& painter, const Frame& frame) const {
    // The pause is tested apart from the state, since the sampler may still report Running just
    // after the user paused.
    if (view_.State() == SamplerState::Running && !view_.Paused()) return;
    const QString text = QString::fromStdString(view_.StatusText());
    const QFontMetrics metrics = fontMetrics();
    QRect box(0, 0, metrics.horizontalAdvance(text) + 24, metrics.height() + 12);
    box.moveCenter(QPoint(frame.plot.center().x(), frame.plot.top() + box.height()));
    painter.setPen(kFrameColour);
    painter.setBrush(QColor(255, 250, 220));
    painter.drawRect(box);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(kText);
    painter.drawText(box, Qt::AlignCenter, text);
}

// What the margins, legend and banner depend on besides the samples. Refresh compares it to decide
// whether repainting the plot and its time axis is enough.
ScopeChart::Surround ScopeChart::SurroundOf(const Frame& frame) const {
    return {frame.plot,
            frame.volts.lo,
            frame.volts.hi,
            frame.counts.lo,
            frame.counts.hi,
            view_.Settings().chosen,
            view_.State(),
            view_.Paused(),
            cursorX_.has_value()};
}

// As wide as the widget, because the labels at the ends of the axis are centred on their ticks and
// reach beyond the plot.
QRect ScopeChart::TimeAxisArea(const Frame& frame) const {
    return QRect(0, frame.plot.bottom() + 1, width(), Metrics().height + 4);
}

// Prepares the frame before any paint, because a refitted axis changes the labels in the margins.
// The paint that follows finds the bins and the fit already done.
void ScopeChart::Refresh() {
    const Frame frame = Prepared();
    if (SurroundOf(frame) != painted_) {
        update();
    } else {
        // Most frames: the plot scrolls, its time axis with it, nothing else changes.
        update(QRegion(frame.plot.adjusted(-1, -1, 1, 1)) + TimeAxisArea(frame));
    }
}

void ScopeChart::paintEvent(QPaintEvent* event) {
    const Frame frame = Prepared();
    const QRegion& dirty = event->region();
    if (dirty.contains(rect())) painted_ = SurroundOf(frame);
    // Seconds before the newest sample: the grid stays put while the traces scroll.
    const TickSet times = NiceTicks(frame.from - frame.now, frame.to - frame.now, TimeTicks(frame));
    const bool voltsGrid = frame.volts.shown || !frame.counts.shown;
    const Axis& gridAxis = voltsGrid ? frame.volts : frame.counts;
    const TickSet rows =
        NiceTicks(gridAxis.lo, gridAxis.hi, RowTicks(frame), voltsGrid ? 0.0 : kCountsLimits.minimumStep);

    // Before the plot is rendered: DrawMarkers reads this list, and later DrawMarkerLabels does
    // too.
    FindMarkers(frame, markers_);

    QPainter painter(this);
    const QRect& plot = frame.plot;
    // The plot's picture covers its own area: only the margins are filled (as far
    // as this paint reaches: Qt clips it to what was asked for).
    painter.fillRect(QRect(0, 0, width(), plot.top()), kWindowBackground);
    painter.fillRect(QRect(0, plot.bottom() + 1, width(), height() - plot.bottom() - 1), kWindowBackground);
    painter.fillRect(QRect(0, plot.top(), plot.left(), plot.height()), kWindowBackground);
    painter.fillRect(QRect(plot.right() + 1, plot.top(), width() - plot.right() - 1, plot.height()), kWindowBackground);
    // The plot goes straight into the painter's pixels where it can; else through
    // a picture of its own, copied in bands below 32768 pixels (Qt hands a larger
    // copy to its thread pool, and waking those threads 30 times a second costs
    // more than the copy).
    if (const std::optional<PixelPlane> direct = DirectPlane(painter, frame)) {
        RenderPlot(*direct, frame, times, rows);
    } else {
        RenderPlot(OwnPlane(frame), frame, times, rows);
        // For a picture 900 wide this makes bands of 35 rows, 31500 pixels each. The outer bound
        // of 1 keeps the loop moving when a single row is longer than the limit.
        const int band = std::max(1, kUnsharedCopyPixels / std::max(1, plot_.width()));
        const qreal ratio = plot_.devicePixelRatio();
        for (int y = 0; y < plot_.height(); y += band) {
            const QRect piece(0, y, plot_.width(), std::min(band, plot_.height() - y));
            // The piece is cut in the picture's own pixels, but its place is in widget pixels,
            // hence the division by the ratio.
            painter.drawImage(QPointF(plot.left(), plot.top() + y / ratio), plot_, piece);
        }
    }
    painter.setPen(kFrameColour);
    // An outline drawn with a one-pixel pen is a pixel wider and higher than its size says, so
    // this one surrounds the plot without covering its edge pixels.
    painter.drawRect(plot.left() - 1, plot.top() - 1, plot.width() + 1, plot.height() + 1);
    DrawTimeLabels(painter, frame, times);
    DrawMarkerLabels(painter, frame);
    const QRect around[] = {QRect(0, 0, width(), plot.top()), QRect(0, plot.top(), plot.left(), plot.height()),
                            QRect(plot.right() + 1, plot.top(), width() - plot.right() - 1, plot.height())};
    if (std::any_of(std::begin(around), std::end(around), [&](const QRect& r) { return dirty.intersects(r); })) {
        DrawValueLabels(painter, frame, rows);
    }
    // Worked out once for both the cursor and the legend, so the time and the values shown belong
    // to the same sample.
    const QStringList readOut = ReadOut(frame);
    DrawCursor(painter, frame, readOut);
    // The region Refresh asks for while scrolling ends above the legend, so those paints skip its
    // text.
    if (dirty.intersects(frame.legend)) DrawLegend(painter, frame, readOut);
    // Picture sets the flag to get the chart without the banner.
    if (!picture_) DrawBanner(painter, frame);
}

// Renders the chart at the device's full resolution: the image is sized in device pixels and told
// the ratio. render() runs paintEvent before it returns, so the flag covers that paint and no
// later one on screen.
QImage ScopeChart::Picture() {
    const qreal ratio = devicePixelRatioF();
    QImage picture(size() * ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture_ = true;
    render(&picture);
    picture_ = false;
    return picture;
}

}  // namespace ktmox::center::scope

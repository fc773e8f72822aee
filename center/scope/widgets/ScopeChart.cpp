#include "ScopeChart.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ScopeScale.h"
#include "TraceRaster.h"

namespace ktmox::center::scope {

namespace {

constexpr int kMargin = 8;
constexpr int kSwatch = 10;
constexpr int kMinPlotWidth = 200;
constexpr int kMinPlotHeight = 120;
constexpr int kLabelCacheLimit = 512;
// The smallest span an automatic axis shows: a flat trace is not blown up into noise.
constexpr double kMinVoltsSpan = 0.1;
constexpr double kMinCountsSpan = 10;

const QColor kPlotBackground(255, 255, 255);
const QColor kWindowBackground(240, 240, 240);
const QColor kGrid(225, 225, 225);
const QColor kFrameColour(120, 120, 120);
const QColor kText(40, 40, 40);
const QColor kCursor(60, 60, 60);

QColor TraceColour(int signal) { return QColor::fromRgb(SignalColour(signal)); }

// Decimals that tell ticks `step` apart.
int DecimalsFor(double step) { return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9))); }

QString TickLabel(double value, double step) { return QString::number(value, 'f', DecimalsFor(step)); }

double StepOf(const std::vector<double>& ticks) { return ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0; }

}  // namespace

ScopeChart::ScopeChart(const ScopeView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("scopeChart"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize ScopeChart::sizeHint() const { return {820, 520}; }
QSize ScopeChart::minimumSizeHint() const { return {kMinPlotWidth + 160, kMinPlotHeight + 120}; }

void ScopeChart::SetScale(const ScaleSettings& scale) {
    scale_ = scale;
    update();
}

void ScopeChart::SetCursorX(std::optional<int> x) {
    cursorX_ = x;
    update();
}

void ScopeChart::mouseMoveEvent(QMouseEvent* event) { SetCursorX(event->position().toPoint().x()); }

void ScopeChart::leaveEvent(QEvent*) { SetCursorX(std::nullopt); }

int ScopeChart::LegendEntryWidth() const {
    return kSwatch + 6 + fontMetrics().horizontalAdvance(QStringLiteral("ENC 16  16777215 counts")) + 14;
}

int ScopeChart::LegendHeight(int width) const {
    const int entries = std::max(1, SignalCount(view_.Settings().chosen));
    const int perRow = std::max(1, width / LegendEntryWidth());
    const int rows = (entries + perRow - 1) / perRow;
    return rows * (fontMetrics().height() + 2) + kMargin;
}

ScopeChart::Frame ScopeChart::Layout() const {
    const QFontMetrics metrics = fontMetrics();
    const ScopeSettings& settings = view_.Settings();
    Frame frame;
    frame.volts.shown = (settings.chosen & kAdSignals) != 0;
    frame.counts.shown = (settings.chosen & kEncoderSignals) != 0;
    const int left = metrics.horizontalAdvance(QStringLiteral("-10.000")) + 2 * kMargin;
    const int right = frame.counts.shown ? metrics.horizontalAdvance(QStringLiteral("16777215")) + 2 * kMargin
                                         : 2 * kMargin;
    const int top = metrics.height() + kMargin;
    const int plotWidth = std::max(kMinPlotWidth, width() - left - right);
    const int legend = LegendHeight(plotWidth);
    const int bottom = metrics.height() + kMargin + legend;
    frame.plot = QRect(left, top, plotWidth, std::max(kMinPlotHeight, height() - top - bottom));
    frame.legend = QRect(left, frame.plot.bottom() + metrics.height() + kMargin, plotWidth, legend);

    const double ratio = devicePixelRatioF();
    frame.columns = std::max(1, static_cast<int>(std::lround(frame.plot.width() * ratio)));
    frame.rows = std::max(1, static_cast<int>(std::lround(frame.plot.height() * ratio)));
    // From the time base alone, so that the columns stay the same frame after frame.
    frame.binWidth = settings.timeBaseS / static_cast<double>(frame.columns);
    const double newest = view_.History().Size() > 0 ? view_.VisibleTo() : settings.timeBaseS - frame.binWidth / 2;
    const auto last = static_cast<int64_t>(std::floor(newest / frame.binWidth));
    frame.firstColumn = last - frame.columns + 1;
    frame.from = static_cast<double>(frame.firstColumn) * frame.binWidth;
    frame.to = static_cast<double>(last + 1) * frame.binWidth;
    return frame;
}

void ScopeChart::Bin(const Frame& frame) {
    const auto count = static_cast<size_t>(frame.columns) + 4;
    if (bins_.Width() != frame.binWidth || bins_.Count() != count) bins_.Reset(frame.binWidth, count);
    bins_.Follow(view_.History(), frame.from - frame.binWidth);
}

void ScopeChart::FitAxes(Frame& frame) const {
    const SignalMask chosen = view_.Settings().chosen;
    if (!scale_.automatic) {
        frame.volts.lo = scale_.volts.lo, frame.volts.hi = scale_.volts.hi;
        frame.counts.lo = scale_.counts.lo, frame.counts.hi = scale_.counts.hi;
    } else {
        const int64_t first = frame.firstColumn, last = frame.firstColumn + frame.columns - 1;
        const ValueRange volts = ShownRange(bins_.RangeOf(first, last, chosen & kAdSignals), kMinVoltsSpan,
                                            {-10.0, 10.0, true});
        const ValueRange counts = ShownRange(bins_.RangeOf(first, last, chosen & kEncoderSignals), kMinCountsSpan,
                                             {0.0, 1000.0, true});
        frame.volts.lo = volts.lo, frame.volts.hi = volts.hi;
        frame.counts.lo = counts.lo, frame.counts.hi = counts.hi;
    }
    for (Axis* axis : {&frame.volts, &frame.counts}) {
        if (!(axis->hi > axis->lo)) axis->hi = axis->lo + 1;
    }
}

double ScopeChart::X(const Frame& frame, double t) const {
    return frame.plot.left() + (t - frame.from) / (frame.to - frame.from) * frame.plot.width();
}

QRect ScopeChart::PlotArea() const { return Layout().plot; }

std::optional<double> ScopeChart::CursorTime() const {
    const Frame frame = Layout();
    if (!cursorX_ || *cursorX_ < frame.plot.left() || *cursorX_ > frame.plot.right()) return std::nullopt;
    return frame.from + (*cursorX_ - frame.plot.left() + 0.5) / frame.plot.width() * (frame.to - frame.from);
}

QStringList ScopeChart::ReadOut() const {
    const ScopeHistory& history = view_.History();
    const std::optional<double> cursor = CursorTime();
    QStringList lines;
    if (!cursor) return lines;
    const bool any = history.Size() > 0;
    const size_t nearest = any ? history.Nearest(*cursor) : 0;
    lines << (any ? QStringLiteral("t = %1 s").arg(history.Time(nearest), 0, 'f', 3) : QStringLiteral("t = -"));
    const SignalMask chosen = view_.Settings().chosen;
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) == 0) continue;
        const double value = any ? history.Value(nearest, signal) : std::nan("");
        lines << QString::fromStdString(SignalName(signal) + "  " + FormatValue(signal, value));
    }
    return lines;
}

void ScopeChart::DrawTrace(const Frame& frame, int signal) {
    const Axis& axis = SignalAt(signal).kind == SignalKind::AdVolts ? frame.volts : frame.counts;
    const double scale = (frame.rows - 1) / (axis.hi - axis.lo);
    TraceRaster raster({reinterpret_cast<uint32_t*>(plot_.bits()), static_cast<int>(plot_.bytesPerLine() / 4),
                        frame.columns, frame.rows},
                       TraceColour(signal).rgb());
    const SignalMask bit = SignalBit(signal);
    for (int x = 0; x < frame.columns; ++x) {
        const ChartBins::Column* column = bins_.At(frame.firstColumn + x);
        // A column no sample fell into is only a sparse rate: the line goes on across it.
        if (column == nullptr || column->samples == 0) continue;
        if (column->gapBefore) raster.Break();
        if ((column->valid & bit) == 0) {
            raster.Break();
            continue;
        }
        raster.Column(x, (axis.hi - column->lo[signal]) * scale, (axis.hi - column->hi[signal]) * scale);
    }
}

void ScopeChart::RenderPlot(const Frame& frame, const std::vector<double>& times, const std::vector<double>& rows) {
    if (plot_.width() != frame.columns || plot_.height() != frame.rows) {
        plot_ = QImage(frame.columns, frame.rows, QImage::Format_RGB32);
        plot_.setDevicePixelRatio(devicePixelRatioF());
    }
    plot_.fill(kPlotBackground);
    auto* pixels = reinterpret_cast<uint32_t*>(plot_.bits());
    const auto stride = static_cast<ptrdiff_t>(plot_.bytesPerLine() / 4);
    const uint32_t grid = kGrid.rgb();
    for (double t : times) {
        const auto x = static_cast<int>(std::floor((t - frame.from) / frame.binWidth));
        if (x < 0 || x >= frame.columns) continue;
        for (int y = 0; y < frame.rows; ++y) pixels[y * stride + x] = grid;
    }
    const Axis& gridAxis = frame.volts.shown || !frame.counts.shown ? frame.volts : frame.counts;
    for (double v : rows) {
        const auto y = static_cast<int>(std::lround((gridAxis.hi - v) / (gridAxis.hi - gridAxis.lo) * (frame.rows - 1)));
        if (y < 0 || y >= frame.rows) continue;
        std::fill_n(pixels + y * stride, frame.columns, grid);
    }
    const SignalMask chosen = view_.Settings().chosen;
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) != 0) DrawTrace(frame, signal);
    }
}

void ScopeChart::DrawLabel(QPainter& painter, const QRect& box, Qt::Alignment alignment, const QString& text) {
    auto found = labels_.find(text);
    if (found == labels_.end()) {
        if (labels_.size() > kLabelCacheLimit) labels_.clear();
        QStaticText label(text);
        label.setTextFormat(Qt::PlainText);
        label.prepare(QTransform(), font());
        found = labels_.insert(text, label);
    }
    const QSizeF size = found->size();
    double x = box.left(), y = box.top();
    if (alignment & Qt::AlignRight) x = box.right() + 1 - size.width();
    if (alignment & Qt::AlignHCenter) x = box.left() + (box.width() - size.width()) / 2;
    if (alignment & Qt::AlignBottom) y = box.bottom() + 1 - size.height();
    if (alignment & Qt::AlignVCenter) y = box.top() + (box.height() - size.height()) / 2;
    painter.drawStaticText(QPointF(x, y), *found);
}

void ScopeChart::DrawLabels(QPainter& painter, const Frame& frame, const std::vector<double>& times,
                            const std::vector<double>& rows) {
    const QRect& plot = frame.plot;
    const int textHeight = fontMetrics().height();
    painter.setPen(kText);
    const double timeStep = StepOf(times);
    for (double t : times) {
        const int x = static_cast<int>(std::lround(X(frame, t)));
        DrawLabel(painter, QRect(x - 50, plot.bottom() + 3, 100, textHeight), Qt::AlignHCenter | Qt::AlignTop,
                  TickLabel(t, timeStep));
    }
    DrawLabel(painter, QRect(plot.left(), 0, plot.width(), plot.top() - 2), Qt::AlignHCenter | Qt::AlignBottom,
              QStringLiteral("time (s)"));
    auto yOf = [&plot](const Axis& axis, double v) {
        return static_cast<int>(std::lround(plot.top() + (axis.hi - v) / (axis.hi - axis.lo) * (plot.height() - 1)));
    };
    if (frame.volts.shown) {
        const double step = StepOf(rows);
        for (double v : rows) {
            DrawLabel(painter, QRect(0, yOf(frame.volts, v) - textHeight / 2, plot.left() - 4, textHeight),
                      Qt::AlignRight | Qt::AlignVCenter, TickLabel(v, step));
        }
        DrawLabel(painter, QRect(0, 0, plot.left() - 4, plot.top() - 2), Qt::AlignRight | Qt::AlignBottom,
                  QStringLiteral("V"));
    }
    if (frame.counts.shown) {
        const std::vector<double> counts = Ticks(frame.counts.lo, frame.counts.hi, std::max(2, plot.height() / 40));
        const double step = std::max(1.0, StepOf(counts));
        const int labelLeft = plot.right() + 7;
        for (double v : counts) {
            const int y = yOf(frame.counts, v);
            painter.drawLine(plot.right() + 1, y, plot.right() + 4, y);
            DrawLabel(painter, QRect(labelLeft, y - textHeight / 2, width() - labelLeft, textHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, TickLabel(v, step));
        }
        DrawLabel(painter, QRect(labelLeft, 0, width() - labelLeft, plot.top() - 2), Qt::AlignLeft | Qt::AlignBottom,
                  QStringLiteral("counts"));
    }
}

void ScopeChart::DrawCursor(QPainter& painter, const Frame& frame) const {
    const std::optional<double> t = CursorTime();
    if (!t) return;
    painter.setPen(QPen(kCursor, 1, Qt::DashLine));
    painter.drawLine(*cursorX_, frame.plot.top(), *cursorX_, frame.plot.bottom());
    // The time of the sample the legend's values come from.
    const QString label = ReadOut().value(0);
    const QFontMetrics metrics = fontMetrics();
    QRect box(0, frame.plot.top() + 2, metrics.horizontalAdvance(label) + 8, metrics.height() + 2);
    box.moveLeft(*cursorX_ + box.width() + 4 < frame.plot.right() ? *cursorX_ + 4 : *cursorX_ - box.width() - 4);
    painter.fillRect(box, kPlotBackground);
    painter.setPen(kText);
    painter.drawText(box, Qt::AlignCenter, label);
}

void ScopeChart::DrawLegend(QPainter& painter, const Frame& frame) {
    // Names only while no cursor is on the plot: their layout is kept, so watching
    // costs no text layout; with the cursor, each value at the cursor's sample.
    const QStringList readOut = ReadOut();
    const int entryWidth = LegendEntryWidth();
    const int perRow = std::max(1, frame.legend.width() / entryWidth);
    const int rowHeight = fontMetrics().height() + 2;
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
            painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, readOut[entry + 1]);
        } else {
            DrawLabel(painter, text, Qt::AlignLeft | Qt::AlignVCenter,
                      QString::fromStdString(SignalName(signal) + " (" + SignalUnit(signal) + ")"));
        }
        ++entry;
    }
}

void ScopeChart::DrawBanner(QPainter& painter, const Frame& frame) const {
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

void ScopeChart::paintEvent(QPaintEvent*) {
    Frame frame = Layout();
    Bin(frame);
    FitAxes(frame);
    const std::vector<double> times = Ticks(frame.from, frame.to, std::max(2, frame.plot.width() / 90));
    const Axis& gridAxis = frame.volts.shown || !frame.counts.shown ? frame.volts : frame.counts;
    const std::vector<double> rows = Ticks(gridAxis.lo, gridAxis.hi, std::max(2, frame.plot.height() / 40));
    RenderPlot(frame, times, rows);

    QPainter painter(this);
    const QRect& plot = frame.plot;
    // The plot's picture covers its own area: only the margins are filled.
    painter.fillRect(QRect(0, 0, width(), plot.top()), kWindowBackground);
    painter.fillRect(QRect(0, plot.bottom() + 1, width(), height() - plot.bottom() - 1), kWindowBackground);
    painter.fillRect(QRect(0, plot.top(), plot.left(), plot.height()), kWindowBackground);
    painter.fillRect(QRect(plot.right() + 1, plot.top(), width() - plot.right() - 1, plot.height()), kWindowBackground);
    painter.drawImage(plot.topLeft(), plot_);
    painter.setPen(kFrameColour);
    painter.drawRect(plot.left() - 1, plot.top() - 1, plot.width() + 1, plot.height() + 1);
    DrawLabels(painter, frame, times, rows);
    DrawCursor(painter, frame);
    DrawLegend(painter, frame);
    DrawBanner(painter, frame);
}

}  // namespace ktmox::center::scope

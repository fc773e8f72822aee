#include "ScopeChart.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ScopeScale.h"

namespace ktmox::center::scope {

namespace {

constexpr int kMargin = 8;
constexpr int kSwatch = 10;
constexpr int kMinPlotWidth = 200;
constexpr int kMinPlotHeight = 120;
// The smallest span an automatic axis shows: a flat trace is not blown up into noise.
constexpr double kMinVoltsSpan = 0.1;
constexpr double kMinCountsSpan = 10;

const QColor kPlotBackground(255, 255, 255);
const QColor kWindowBackground(240, 240, 240);
const QColor kGrid(222, 222, 222);
const QColor kFrameColour(120, 120, 120);
const QColor kText(40, 40, 40);
const QColor kCursor(60, 60, 60);

QColor TraceColour(int signal) { return QColor::fromRgb(SignalColour(signal)); }

// Decimals that tell ticks `step` apart.
int DecimalsFor(double step) { return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9))); }

QString TickLabel(double value, double step) { return QString::number(value, 'f', DecimalsFor(step)); }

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
    const int entries = SignalCount(view_.Settings().chosen) + 1;  // the time first
    const int perRow = std::max(1, (width - 2 * kMargin) / LegendEntryWidth());
    const int rows = (entries + perRow - 1) / perRow;
    return rows * (fontMetrics().height() + 2) + kMargin;
}

ScopeChart::Frame ScopeChart::Layout() const {
    const QFontMetrics metrics = fontMetrics();
    const SignalMask chosen = view_.Settings().chosen;
    Frame frame;
    frame.volts.shown = (chosen & kAdSignals) != 0;
    frame.counts.shown = (chosen & kEncoderSignals) != 0;
    const int left = metrics.horizontalAdvance(QStringLiteral("-10.000")) + 2 * kMargin;
    const int right = frame.counts.shown ? metrics.horizontalAdvance(QStringLiteral("16777215")) + 2 * kMargin
                                         : 2 * kMargin;
    const int top = metrics.height() + kMargin;
    const int legend = LegendHeight(width());
    const int bottom = metrics.height() + kMargin + legend;
    frame.plot = QRect(left, top, std::max(kMinPlotWidth, width() - left - right),
                       std::max(kMinPlotHeight, height() - top - bottom));
    frame.legend = QRect(kMargin, frame.plot.bottom() + metrics.height() + kMargin, width() - 2 * kMargin, legend);
    frame.to = view_.History().Size() > 0 ? view_.VisibleTo() : view_.Settings().timeBaseS;
    frame.from = frame.to - view_.Settings().timeBaseS;
    return frame;
}

void ScopeChart::Bin(const Frame& frame) {
    const double width = (frame.to - frame.from) / frame.plot.width();
    const size_t count = static_cast<size_t>(frame.plot.width()) + 4;
    if (bins_.Width() != width || bins_.Count() != count) bins_.Reset(width, count);
    bins_.Follow(view_.History(), frame.from - width);
}

void ScopeChart::FitAxes(Frame& frame) const {
    const SignalMask chosen = view_.Settings().chosen;
    if (!scale_.automatic) {
        frame.volts.lo = scale_.volts.lo, frame.volts.hi = scale_.volts.hi;
        frame.counts.lo = scale_.counts.lo, frame.counts.hi = scale_.counts.hi;
    } else {
        const int64_t first = bins_.ColumnOf(frame.from), last = bins_.ColumnOf(frame.to);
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
    if (history.Size() == 0) {
        lines << QStringLiteral("t = -");
    } else {
        const size_t i = cursor ? history.Nearest(*cursor) : history.Size() - 1;
        lines << QStringLiteral("t = %1 s").arg(history.Time(i), 0, 'f', 3);
    }
    const SignalMask chosen = view_.Settings().chosen;
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) == 0) continue;
        double value = std::nan("");
        if (history.Size() > 0) value = history.Value(cursor ? history.Nearest(*cursor) : history.Size() - 1, signal);
        lines << QString::fromStdString(SignalName(signal) + "  " + FormatValue(signal, value));
    }
    return lines;
}

void ScopeChart::DrawGrid(QPainter& painter, const Frame& frame) const {
    const QRect& plot = frame.plot;
    const QFontMetrics metrics = fontMetrics();
    painter.setPen(kGrid);
    const std::vector<double> times = Ticks(frame.from, frame.to, std::max(2, plot.width() / 90));
    const double timeStep = times.size() > 1 ? times[1] - times[0] : 1.0;
    for (double t : times) {
        const int x = static_cast<int>(std::lround(X(frame, t)));
        painter.drawLine(x, plot.top(), x, plot.bottom());
    }
    const Axis& gridAxis = frame.volts.shown || !frame.counts.shown ? frame.volts : frame.counts;
    const int maxRows = std::max(2, plot.height() / 40);
    auto yOf = [&plot](const Axis& axis, double v) {
        return static_cast<int>(std::lround(plot.top() + (axis.hi - v) / (axis.hi - axis.lo) * plot.height()));
    };
    const std::vector<double> rows = Ticks(gridAxis.lo, gridAxis.hi, maxRows);
    for (double v : rows) painter.drawLine(plot.left(), yOf(gridAxis, v), plot.right(), yOf(gridAxis, v));

    painter.setPen(kText);
    const int textHeight = metrics.height();
    for (double t : times) {
        const int x = static_cast<int>(std::lround(X(frame, t)));
        painter.drawText(QRect(x - 50, plot.bottom() + 2, 100, textHeight), Qt::AlignHCenter | Qt::AlignTop,
                         TickLabel(t, timeStep));
    }
    if (frame.volts.shown) {
        const double step = rows.size() > 1 ? rows[1] - rows[0] : 1.0;
        for (double v : rows) {
            painter.drawText(QRect(0, yOf(frame.volts, v) - textHeight / 2, plot.left() - 4, textHeight),
                             Qt::AlignRight | Qt::AlignVCenter, TickLabel(v, step));
        }
        painter.drawText(QRect(0, 0, plot.left() - 4, plot.top() - 2), Qt::AlignRight | Qt::AlignBottom,
                         QStringLiteral("V"));
    }
    if (frame.counts.shown) {
        const std::vector<double> counts = Ticks(frame.counts.lo, frame.counts.hi, maxRows);
        const double step = counts.size() > 1 ? counts[1] - counts[0] : 1.0;
        for (double v : counts) {
            const int y = yOf(frame.counts, v);
            painter.drawLine(plot.right(), y, plot.right() + 3, y);
            painter.drawText(QRect(plot.right() + 6, y - textHeight / 2, width() - plot.right() - 6, textHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, TickLabel(v, std::max(1.0, step)));
        }
        painter.drawText(QRect(plot.right() + 6, 0, width() - plot.right() - 6, plot.top() - 2),
                         Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("counts"));
    }
    painter.drawText(QRect(plot.left(), 0, plot.width(), plot.top() - 2), Qt::AlignHCenter | Qt::AlignBottom,
                     QStringLiteral("time (s)"));
}

void ScopeChart::DrawTrace(QPainter& painter, const Frame& frame, int signal) {
    const Axis& axis = SignalAt(signal).kind == SignalKind::AdVolts ? frame.volts : frame.counts;
    const QRect& plot = frame.plot;
    const double scale = plot.height() / (axis.hi - axis.lo);
    // Far-off values sit just outside the plot, where the clip cuts them.
    const double top = plot.top() - 1.0, bottom = plot.bottom() + 1.0;
    auto yOf = [&](float v) { return std::clamp(plot.top() + (axis.hi - v) * scale, top, bottom); };
    auto add = [this](double x, double y) {
        const size_t n = points_.size();
        // A flat stretch needs only its two ends.
        if (n >= 2 && points_[n - 1].y() == y && points_[n - 2].y() == y) {
            points_[n - 1].setX(x);
        } else {
            points_.emplace_back(x, y);
        }
    };
    auto flush = [&] {
        if (points_.size() == 1) painter.drawPoint(points_[0]);
        if (points_.size() > 1) painter.drawPolyline(points_.data(), static_cast<int>(points_.size()));
        points_.clear();
    };

    painter.setPen(QPen(TraceColour(signal), 1));
    const SignalMask bit = SignalBit(signal);
    const double width = bins_.Width();
    const double offset = plot.left() + 0.5 - frame.from / width;
    const int64_t last = bins_.ColumnOf(frame.to);
    points_.clear();
    for (int64_t k = bins_.ColumnOf(frame.from); k <= last; ++k) {
        const ChartBins::Column* column = bins_.At(k);
        // A column no sample fell into is only a sparse rate: the line goes on.
        if (column == nullptr || column->samples == 0) continue;
        if (column->gapBefore) flush();
        if ((column->valid & bit) == 0) {
            flush();
            continue;
        }
        const double x = offset + static_cast<double>(k);
        const double lo = yOf(column->lo[signal]), hi = yOf(column->hi[signal]);
        if (lo == hi) {
            add(x, lo);
        } else if (!points_.empty() && std::fabs(points_.back().y() - lo) < std::fabs(points_.back().y() - hi)) {
            add(x, lo);
            add(x, hi);
        } else {
            add(x, hi);
            add(x, lo);
        }
    }
    flush();
}

void ScopeChart::DrawCursor(QPainter& painter, const Frame& frame) const {
    const std::optional<double> t = CursorTime();
    if (!t) return;
    painter.setPen(QPen(kCursor, 1, Qt::DashLine));
    painter.drawLine(*cursorX_, frame.plot.top(), *cursorX_, frame.plot.bottom());
    const QString label = QStringLiteral("%1 s").arg(*t, 0, 'f', 3);
    const QFontMetrics metrics = fontMetrics();
    QRect box(0, frame.plot.top() + 2, metrics.horizontalAdvance(label) + 8, metrics.height() + 2);
    box.moveLeft(*cursorX_ + box.width() + 4 < frame.plot.right() ? *cursorX_ + 4 : *cursorX_ - box.width() - 4);
    painter.fillRect(box, kPlotBackground);
    painter.setPen(kText);
    painter.drawText(box, Qt::AlignCenter, label);
}

void ScopeChart::DrawLegend(QPainter& painter, const Frame& frame) const {
    const QStringList lines = ReadOut();
    const QFontMetrics metrics = fontMetrics();
    const int entryWidth = LegendEntryWidth();
    const int perRow = std::max(1, frame.legend.width() / entryWidth);
    const int rowHeight = metrics.height() + 2;
    const SignalMask chosen = view_.Settings().chosen;
    int entry = 0;
    int signal = -1;
    for (const QString& line : lines) {
        const int x = frame.legend.left() + (entry % perRow) * entryWidth;
        const int y = frame.legend.top() + (entry / perRow) * rowHeight;
        if (entry > 0) {
            do {
                ++signal;
            } while ((chosen & SignalBit(signal)) == 0);
            painter.fillRect(QRect(x, y + (rowHeight - kSwatch) / 2, kSwatch, kSwatch), TraceColour(signal));
        }
        painter.setPen(kText);
        painter.drawText(QRect(x + kSwatch + 6, y, entryWidth - kSwatch - 6, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        ++entry;
    }
}

void ScopeChart::DrawBanner(QPainter& painter, const Frame& frame) const {
    const SamplerState state = view_.State();
    if (state == SamplerState::Running && !view_.Paused()) return;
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

    QPainter painter(this);
    painter.fillRect(rect(), kWindowBackground);
    painter.fillRect(frame.plot, kPlotBackground);
    DrawGrid(painter, frame);

    painter.save();
    painter.setClipRect(frame.plot);
    const SignalMask chosen = view_.Settings().chosen;
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) != 0) DrawTrace(painter, frame, signal);
    }
    painter.restore();

    painter.setPen(kFrameColour);
    painter.drawRect(frame.plot.adjusted(0, 0, -1, -1));
    DrawCursor(painter, frame);
    DrawLegend(painter, frame);
    DrawBanner(painter, frame);
}

}  // namespace ktmox::center::scope

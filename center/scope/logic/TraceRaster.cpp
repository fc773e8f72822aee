#include "TraceRaster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ktmox::center::scope {

namespace {

// floor and ceil of a value above -kOffset, without a call into the maths library.
constexpr double kOffset = 1 << 20;
inline int Floor(double v) { return static_cast<int>(v + kOffset) - static_cast<int>(kOffset); }
inline int Ceil(double v) { return -Floor(-v); }

}  // namespace

void TraceRaster::Span(int x, double yA, double yB) {
    if (x < 0 || x >= plane_.width) return;
    // Clamped first, so that the rows below stay in range.
    const double lo = std::max(std::min(yA, yB), -1.0), hi = std::min(std::max(yA, yB), double(plane_.height));
    // The rows whose centres the span covers; a span between two centres is the
    // row nearest to its middle, so that a shallow line stays one pixel thick.
    int first = Ceil(lo), last = Floor(hi);
    if (first > last) first = last = Floor((lo + hi) / 2 + 0.5);
    first = std::max(first, 0);
    last = std::min(last, plane_.height - 1);
    uint32_t* pixel = plane_.pixels + static_cast<std::ptrdiff_t>(first) * plane_.stride + x;
    for (int y = first; y <= last; ++y, pixel += plane_.stride) *pixel = colour_;
}

void TraceRaster::Break() {
    if (has_) Span(x_, drawTop_, drawBottom_);
    has_ = false;
}

void TraceRaster::Column(int x, double yA, double yB) {
    const double top = std::min(yA, yB), bottom = std::max(yA, yB);
    double drawTop = top, drawBottom = bottom;
    if (has_) {
        // Where the line leaves the previous column and enters this one: the
        // nearest ends of the two spans, or one row both share.
        double from = 0, to = 0;
        if (top > bottom_) {
            from = bottom_, to = top;
        } else if (bottom < top_) {
            from = top_, to = bottom;
        } else {
            from = to = (std::max(top, top_) + std::min(bottom, bottom_)) / 2;
        }
        // The straight line from the previous column to this one, each column
        // covering the part of it over its own width.
        const int across = x - x_;
        auto at = [&](double step) { return from + (to - from) * step / across; };
        const double leave = at(0.5);
        Span(x_, std::min(drawTop_, leave), std::max(drawBottom_, leave));
        for (int step = 1; step < across; ++step) Span(x_ + step, at(step - 0.5), at(step + 0.5));
        const double entry = at(across - 0.5);
        drawTop = std::min(top, entry);
        drawBottom = std::max(bottom, entry);
    }
    has_ = true;
    x_ = x;
    top_ = top;
    bottom_ = bottom;
    drawTop_ = drawTop;
    drawBottom_ = drawBottom;
}

}  // namespace ktmox::center::scope

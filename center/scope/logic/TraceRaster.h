// Draws a trace into 32-bit pixels, one pixel column at a time: each column the
// vertical span of its minimum and maximum, joined to the column before so the
// line never breaks, and straight lines across columns no sample fell into.
// Writing the pixels of each column directly is several times cheaper than
// stroking the same polyline with QPainter (see bench/center), and the picture
// is the same: a one-pixel line without antialiasing.
#pragma once

#include <cstdint>

namespace ktmox::center::scope {

// Pixels row by row; stride in pixels.
struct PixelPlane {
    uint32_t* pixels = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

class TraceRaster {
public:
    TraceRaster(const PixelPlane& plane, uint32_t colour) : plane_(plane), colour_(colour) {}
    ~TraceRaster() { Finish(); }
    TraceRaster(const TraceRaster&) = delete;
    TraceRaster& operator=(const TraceRaster&) = delete;

    // Column x (increasing from call to call) spans rows yA..yB (in either order;
    // rows outside the plane are cut off).
    void Column(int x, double yA, double yB);
    // The next column starts a new stretch of line (a gap in the data).
    void Break();
    // Draws what is still held back (the last column); the destructor does it too.
    void Finish() { Break(); }

private:
    void Span(int x, double yA, double yB);

    PixelPlane plane_;
    uint32_t colour_;
    bool has_ = false;
    int x_ = 0;
    double top_ = 0, bottom_ = 0;  // the previous column's data, top_ <= bottom_
    // The previous column's pixels, held back until the join to the next column
    // has widened them: each column is written once.
    double drawTop_ = 0, drawBottom_ = 0;
};

}  // namespace ktmox::center::scope

// The chart's pixel drawing of one trace: spans per column, joins, breaks, clipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TraceRaster.h"

namespace ktmox::center::scope::test {
namespace {

// A small plane and its picture as text: '#' drawn, '.' not.
struct Plane {
    Plane(int width, int height) : pixels(static_cast<size_t>(width * height), 0), width(width), height(height) {}
    PixelPlane View() { return {pixels.data(), width, width, height}; }
    std::string Picture() const {
        std::string text;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) text += pixels[static_cast<size_t>(y * width + x)] != 0 ? '#' : '.';
            text += '\n';
        }
        return text;
    }
    std::vector<uint32_t> pixels;
    int width, height;
};

TEST(TraceRaster, ColumnsSpanTheirRangeAndJoinTheColumnBefore) {
    Plane plane(6, 5);
    TraceRaster raster(plane.View(), 1);
    raster.Column(0, 1, 1);
    raster.Column(1, 3, 4);  // below: the join goes half-way down in column 0
    raster.Column(2, 4, 4);  // sharing row 4: nothing to join
    raster.Column(3, 0, 0);  // far above: half-way up in column 2, the rest in 3
    raster.Finish();
    EXPECT_EQ(plane.Picture(),
              "...#..\n"
              "#..#..\n"
              "####..\n"
              ".##...\n"
              ".##...\n");
}

TEST(TraceRaster, ALineCrossesColumnsNoSampleFellInto) {
    Plane plane(9, 5);
    TraceRaster raster(plane.View(), 1);
    raster.Column(0, 0, 0);
    raster.Column(8, 4, 4);
    raster.Finish();
    // One pixel thick all the way.
    EXPECT_EQ(plane.Picture(),
              "#........\n"
              ".##......\n"
              "...##....\n"
              ".....##..\n"
              ".......##\n");
}

TEST(TraceRaster, ABreakLeavesAGapAndFarValuesAreCutOff) {
    Plane plane(5, 3);
    TraceRaster raster(plane.View(), 1);
    raster.Column(0, 1, 1);
    raster.Break();
    raster.Column(3, 1, 1);
    raster.Column(4, -1e300, 1e300);
    raster.Finish();
    EXPECT_EQ(plane.Picture(),
              "....#\n"
              "#..##\n"
              "....#\n");
}

}  // namespace
}  // namespace ktmox::center::scope::test

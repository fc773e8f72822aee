// A rectangle in a dialog's client pixels, right and bottom outside, as the
// platform's window rectangles are given.
#pragma once

namespace ktmox::center {

struct ClientRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const ClientRect&) const = default;
};

}  // namespace ktmox::center

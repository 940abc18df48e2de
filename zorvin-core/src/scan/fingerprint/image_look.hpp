// The finer look at an image (fingerprint::ImageLook), made from its upright
// 64 x 64 colour view: uniform borders trimmed, then the hashes, the crop
// bands and the colours of what is kept. The planes and grids it works on
// are of fixed size and live on the stack: a scan looks at thousands of
// small icons, and allocating them per image cost as much as the look.
#pragma once

#include <array>
#include <span>

#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint::detail {

// The side of the square colour view a look is made from.
inline constexpr std::uint32_t kViewSide = 64;

// The view: each pixel's colour, row by row from the top.
using View = std::array<std::array<double, 3>, std::size_t{kViewSide} * kViewSide>;

// A rectangle of the view, in view pixels: [x0, x1) x [y0, y1).
struct ViewRegion {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    friend bool operator==(const ViewRegion&, const ViewRegion&) = default;
};

// How far, in 8-bit levels of each colour, a pixel of a border may lie from
// the mean colour of the border's outermost line.
inline constexpr double kBorderTolerance = 6.0;

// How far, in view pixels across and down, the view's filter spreads one
// source pixel.
struct ViewBlur {
    double x = 1;
    double y = 1;
};

// The part of the `side` x `side` view left when each side's uniform border
// is trimmed, and with it the nearer half of the view pixels within `blur`
// of the border, which the filter blended with it. A border is the lines
// (rows, or columns) from the edge inward whose every pixel lies within
// kBorderTolerance of the outermost line's mean colour, unless the next two
// lines are each of one colour close to the one before (a smooth ramp has
// no border; a border's edge, blurred by the filter, gives way to the
// picture within a line). A trim that would leave less than a quarter of
// the side is not made: the picture is mostly empty, not framed.
ViewRegion trimmed_region(std::span<const std::array<double, 3>> view, std::uint32_t side,
                          ViewBlur blur);

// The look of the view of an image whose own pixel size, upright, is `size`.
ImageLook look_of_view(const View& view, ImageDimensions size);

}  // namespace zorvin::fingerprint::detail

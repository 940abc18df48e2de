#include "image_look.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zorvin::fingerprint::detail {
namespace {

double luma_of(const std::array<double, 3>& rgb) {
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

// The least part of a side a trim leaves.
constexpr double kLeastKept = 0.25;

// Whether the `count` pixels from `first`, `stride` apart, all lie within the
// tolerance of `reference`.
bool uniform_line(std::span<const std::array<double, 3>> view, std::size_t first,
                  std::size_t stride, std::uint32_t count, const std::array<double, 3>& reference) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& pixel = view[first + i * stride];
        for (int c = 0; c < 3; ++c)
            if (std::abs(pixel[c] - reference[c]) > kBorderTolerance)
                return false;
    }
    return true;
}

std::array<double, 3> mean_line(std::span<const std::array<double, 3>> view, std::size_t first,
                                std::size_t stride, std::uint32_t count) {
    std::array<double, 3> mean{};
    for (std::uint32_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            mean[c] += view[first + i * stride][c];
    for (double& m : mean)
        m /= count;
    return mean;
}

// The view pixels [first, end) that one output position covers, each by the
// part of it that it covers, the parts summing to 1. Only the first
// end - first weights are set.
struct Cover {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::array<double, kViewSide> weight;
};

constexpr std::uint32_t kCosineSide = 32;
// The most cells a side of a resampled grid has.
constexpr std::uint32_t kMostCells = kCosineSide;

using Covers = std::array<Cover, kMostCells>;

// The covers of `n` (at most kMostCells) equal cells laid on [from, to), in
// the first `n` of `out`.
void covers(double from, double to, std::uint32_t n, Covers& out) {
    const double step = (to - from) / n;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = from + i * step;
        const double b = a + step;
        Cover& cover = out[i];
        cover.first = std::min(kViewSide - 1, static_cast<std::uint32_t>(std::max(0.0, a)));
        cover.end = cover.first;
        double total = 0;
        for (std::uint32_t s = cover.first; s < kViewSide && s < b; ++s) {
            const double part = std::max(0.0, std::min<double>(b, s + 1) - std::max<double>(a, s));
            cover.weight[s - cover.first] = part;
            total += part;
            cover.end = s + 1;
        }
        if (total <= 0) {  // a cell thinner than rounding: the pixel it lies on
            cover.end = cover.first + 1;
            cover.weight[0] = total = 1;
        }
        for (std::uint32_t s = cover.first; s < cover.end; ++s)
            cover.weight[s - cover.first] /= total;
    }
}

using Plane = std::array<double, std::size_t{kViewSide} * kViewSide>;

// A W x H grid of values, row by row.
template <std::uint32_t W, std::uint32_t H>
using Grid = std::array<double, std::size_t{W} * H>;

// `plane` averaged over the cells of a W x H grid laid on `region`.
template <std::uint32_t W, std::uint32_t H>
Grid<W, H> resampled(const Plane& plane, const ViewRegion& region) {
    static_assert(W <= kMostCells && H <= kMostCells);
    Covers columns;
    Covers rows;
    covers(region.x0, region.x1, W, columns);
    covers(region.y0, region.y1, H, rows);
    Grid<W, H> out{};
    // The cells' sums along view row `summed`: a row that two cells share
    // is the last of one and the first of the next, and is summed once.
    std::array<double, W> line_sums;
    std::uint32_t summed = kViewSide;
    for (std::uint32_t v = 0; v < H; ++v)
        for (std::uint32_t y = rows[v].first; y < rows[v].end; ++y) {
            if (y != summed) {
                const double* line = &plane[std::size_t{y} * kViewSide];
                for (std::uint32_t u = 0; u < W; ++u) {
                    const Cover& column = columns[u];
                    double sum = 0;
                    for (std::uint32_t x = column.first; x < column.end; ++x)
                        sum += column.weight[x - column.first] * line[x];
                    line_sums[u] = sum;
                }
                summed = y;
            }
            const double row_weight = rows[v].weight[y - rows[v].first];
            double* cells = &out[std::size_t{v} * W];
            for (std::uint32_t u = 0; u < W; ++u)
                cells[u] += row_weight * line_sums[u];
        }
    return out;
}

// The difference hash of a 9 x 8 grey grid, of values rounded to 8-bit
// levels (as the stored hash's are).
std::uint64_t difference_hash_of(std::span<const double> grey) {
    std::uint64_t hash = 0;
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            if (std::lround(grey[y * 9 + x]) > std::lround(grey[y * 9 + x + 1]))
                hash |= std::uint64_t{1} << (8 * y + x);
    return hash;
}

// The same down the columns of an 8 x 9 grid.
std::uint64_t column_hash_of(std::span<const double> grey) {
    std::uint64_t hash = 0;
    for (std::uint32_t x = 0; x < 8; ++x)
        for (std::uint32_t y = 0; y < 8; ++y)
            if (std::lround(grey[y * 8 + x]) > std::lround(grey[(y + 1) * 8 + x]))
                hash |= std::uint64_t{1} << (8 * x + y);
    return hash;
}

constexpr std::uint32_t kFrequencies = 8;
// Of the coefficients' mean distance from their median.
constexpr double kMedianMargin = 0.05;

using Frequencies = std::array<double, kFrequencies>;

// cos((2 s + 1) u pi / 2 kCosineSide) at [s][u], for the lowest frequencies u.
const std::array<Frequencies, kCosineSide>& cosine_table() {
    static const auto table = [] {
        std::array<Frequencies, kCosineSide> t{};
        for (std::uint32_t u = 0; u < kFrequencies; ++u)
            for (std::uint32_t s = 0; s < kCosineSide; ++s)
                t[s][u] = std::cos((2.0 * s + 1.0) * u * std::numbers::pi / (2.0 * kCosineSide));
        return t;
    }();
    return table;
}

std::uint64_t cosine_hash_of(std::span<const double> grey) {
    const auto& cosines = cosine_table();
    // The 8 x 8 lowest frequencies of the grid's cosine transform, rows
    // first: each row's 8 coefficients, then those down each column. The 8
    // sums of a row (or column) are made side by side, each term after term
    // in the order of the pixels, as one at a time would.
    std::array<Frequencies, kCosineSide> rows;
    for (std::uint32_t y = 0; y < kCosineSide; ++y) {
        Frequencies sums{};
        for (std::uint32_t x = 0; x < kCosineSide; ++x) {
            const double value = grey[y * kCosineSide + x];
#pragma GCC unroll 8
            for (std::uint32_t u = 0; u < kFrequencies; ++u)
                sums[u] += value * cosines[x][u];
        }
        rows[y] = sums;
    }
    std::array<double, kFrequencies * kFrequencies> coefficients;
    for (std::uint32_t v = 0; v < kFrequencies; ++v) {
        Frequencies sums{};
        for (std::uint32_t y = 0; y < kCosineSide; ++y) {
            const double cosine = cosines[y][v];
#pragma GCC unroll 8
            for (std::uint32_t u = 0; u < kFrequencies; ++u)
                sums[u] += rows[y][u] * cosine;
        }
        std::copy(sums.begin(), sums.end(), coefficients.begin() + v * kFrequencies);
    }
    // The median and spread of the 63 coefficients past the mean (which
    // only says how bright the picture is). A picture of few frequencies (a
    // ramp, a page brightening to one side) has most of them at the median,
    // where rounding alone would decide their bits: a coefficient counts as
    // above only by a margin that grows with the spread, so brightness and
    // contrast leave the bits alone.
    std::array<double, kFrequencies * kFrequencies - 1> varying{};
    std::copy(coefficients.begin() + 1, coefficients.end(), varying.begin());
    std::nth_element(varying.begin(), varying.begin() + varying.size() / 2, varying.end());
    const double median = varying[varying.size() / 2];
    double spread = 0;
    for (std::size_t i = 1; i < coefficients.size(); ++i)
        spread += std::abs(coefficients[i] - median);
    const double above = median + kMedianMargin * spread / double(varying.size());
    std::uint64_t hash = 0;
    for (std::size_t i = 0; i < coefficients.size(); ++i)
        if (coefficients[i] > above)
            hash |= std::uint64_t{1} << i;
    return hash;
}

// The centred band of `region` (whose aspect, in image pixels, is `aspect`)
// of the aspect `band`: full width when that is wider, full height when
// narrower.
ViewRegion band_of(const ViewRegion& region, double aspect, double band) {
    ViewRegion out = region;
    if (band >= aspect) {
        const double h = (region.y1 - region.y0) * aspect / band;
        out.y0 = (region.y0 + region.y1 - h) / 2;
        out.y1 = out.y0 + h;
    } else {
        const double w = (region.x1 - region.x0) * band / aspect;
        out.x0 = (region.x0 + region.x1 - w) / 2;
        out.x1 = out.x0 + w;
    }
    return out;
}

double ratio_of(double a, double b) {
    return std::max(a, b) / std::min(a, b);
}

// The strongest colour of any pixel of `region`: a small coloured glyph on
// a white page is colourful, not grey. The length of a pixel's colour
// (std::hypot, exact but slow) is taken only where its square comes within
// a hair of the largest square: the rounding of the squares is far below
// that hair, so the pixel with the longest colour is always among them and
// the answer is the one the lengths of all pixels give.
double strongest_colour(const Plane& blue, const Plane& red, const ViewRegion& region) {
    const auto x0 = static_cast<std::uint32_t>(region.x0);
    const auto y0 = static_cast<std::uint32_t>(region.y0);
    const auto x1 = static_cast<std::uint32_t>(std::ceil(region.x1));
    const auto y1 = static_cast<std::uint32_t>(std::ceil(region.y1));
    const auto square = [&](std::size_t i) { return blue[i] * blue[i] + red[i] * red[i]; };
    double largest = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            largest = std::max(largest, square(std::size_t{y} * kViewSide + x));
    if (largest == 0)
        return 0;
    const double near = largest * (1 - 1e-9);
    double strongest = 0;
    // A patch of one colour has many pixels at the top; its length is
    // taken once.
    std::array<double, 2> measured{std::numeric_limits<double>::quiet_NaN()};
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::size_t i = std::size_t{y} * kViewSide + x;
            if (square(i) < near || (blue[i] == measured[0] && red[i] == measured[1]))
                continue;
            strongest = std::max(strongest, std::hypot(blue[i], red[i]));
            measured = {blue[i], red[i]};
        }
    return strongest;
}

}  // namespace

ViewRegion trimmed_region(std::span<const std::array<double, 3>> view, std::uint32_t side,
                          ViewBlur blur) {
    const auto least = static_cast<std::uint32_t>(std::ceil(side * kLeastKept));
    // The lines of a border from line 0 inward: line i starts at first(i) and
    // has `count` pixels `stride` apart. A border ends at content (a line
    // that is not of one colour) or at a clear step of colour; a line of one
    // colour only a little off the border's is a smooth ramp, and the
    // picture has no border there.
    // The border's width, in lines: the uniform lines and the part of the
    // next one that the border's colour covers, told from how far its mean
    // lies from the line after it towards the border's colour.
    auto border = [&](auto first, std::size_t stride, std::uint32_t count,
                      std::uint32_t lines) -> double {
        const auto reference = mean_line(view, first(0), stride, count);
        std::uint32_t n = 0;
        while (n < lines && uniform_line(view, first(n), stride, count, reference))
            ++n;
        if (n == 0 || n == lines)
            return n;
        // Line i is of one colour, a little off `before`.
        const auto ramp_at = [&](std::uint32_t i, const std::array<double, 3>& before) {
            const auto mean = mean_line(view, first(i), stride, count);
            double step = 0;
            for (int c = 0; c < 3; ++c)
                step = std::max(step, std::abs(mean[c] - before[c]));
            return step <= 2 * kBorderTolerance &&
                   uniform_line(view, first(i), stride, count, mean);
        };
        // A ramp goes on changing a little a line; a border's edge, which
        // the view's filter blends into the picture, gives way to the
        // picture within a line.
        if (ramp_at(n, reference)) {
            if (n + 1 == lines || ramp_at(n + 1, mean_line(view, first(n), stride, count)))
                return 0;
            ++n;
        }
        const auto next = mean_line(view, first(n), stride, count);
        if (n + 1 == lines)
            return n;
        const double inside = luma_of(mean_line(view, first(n + 1), stride, count));
        const double span = luma_of(reference) - inside;
        if (std::abs(span) <= 2 * kBorderTolerance)
            return n;
        return n + std::clamp((luma_of(next) - inside) / span, 0.0, 1.0);
    };
    const auto row = [side](std::uint32_t y) { return std::size_t{y} * side; };
    double top = border([&](std::uint32_t i) { return row(i); }, 1, side, side);
    double bottom =
        side - border([&](std::uint32_t i) { return row(side - 1 - i); }, 1, side, side);
    if (bottom < top + least) {
        top = 0;
        bottom = side;
    }
    // The sides over the rows that are kept whole.
    const auto first_row = static_cast<std::uint32_t>(std::ceil(top));
    const auto rows = static_cast<std::uint32_t>(std::floor(bottom)) - first_row;
    double left = border([&](std::uint32_t i) { return row(first_row) + i; }, side, rows, side);
    double right = side - border([&](std::uint32_t i) { return row(first_row) + side - 1 - i; },
                                 side, rows, side);
    if (right < left + least) {
        left = 0;
        right = side;
    }
    // The view's filter blends a border into the picture's view pixels up
    // to `blur` away from it; leaving out the nearer half of them keeps most
    // of that tint of the bars' colour off the picture's edge (whose first
    // cells the hashes compare with the next) and little of the picture.
    const auto inset = [&](double& low, double& high, double reach) {
        if (low > 0)
            low += reach / 2;
        if (high < side)
            high -= reach / 2;
        if (high < low + least) {
            low = 0;
            high = side;
        }
    };
    inset(top, bottom, blur.y);
    inset(left, right, blur.x);
    return {left, top, right, bottom};
}

ImageLook look_of_view(const View& view, ImageDimensions size) {
    constexpr std::uint32_t side = kViewSide;
    constexpr std::size_t pixels = std::size_t{side} * side;
    Plane luma;
    Plane blue;
    Plane red;
    for (std::size_t i = 0; i < pixels; ++i) {
        luma[i] = luma_of(view[i]);
        blue[i] = (view[i][2] - luma[i]) / 1.8556;
        red[i] = (view[i][0] - luma[i]) / 1.5748;
    }
    ImageLook look;
    look.size = size;
    // A source pixel's filter reaches one view pixel each way when the image
    // is shrunk to the view, and one source pixel when it is enlarged.
    const ViewBlur blur{std::max(1.0, double(side) / std::max(1u, size.width)),
                        std::max(1.0, double(side) / std::max(1u, size.height))};
    const ViewRegion kept = trimmed_region(view, side, blur);
    look.strongest_colour = static_cast<float>(strongest_colour(blue, red, kept));
    look.trimmed = kept != ViewRegion{0, 0, double(side), double(side)};
    const auto kept_grey = resampled<kCosineSide, kCosineSide>(luma, kept);
    double mean = 0;
    for (double g : kept_grey)
        mean += g;
    mean /= double(kept_grey.size());
    double variance = 0;
    for (double g : kept_grey)
        variance += (g - mean) * (g - mean);
    look.flat = variance / double(kept_grey.size()) < kFlatVariance;

    const double kept_width = size.width * (kept.x1 - kept.x0) / side;
    const double kept_height = size.height * (kept.y1 - kept.y0) / side;
    const double aspect = kept_height > 0 ? kept_width / kept_height : 0.0;
    look.aspect = static_cast<float>(aspect);
    look.kept_share = static_cast<float>((kept.x1 - kept.x0) * (kept.y1 - kept.y0) / pixels);
    look.view_hash = difference_hash_of(resampled<9, 8>(luma, kept));
    look.column_hash = column_hash_of(resampled<8, 9>(luma, kept));
    look.cosine_hash = cosine_hash_of(kept_grey);
    if (aspect > 0) {
        // The aspects nearest the picture's first, as a crop is more often
        // a small one.
        std::array<std::size_t, kCropAspects.size()> order{};
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::ranges::stable_sort(order, {},
                                 [&](std::size_t k) { return ratio_of(kCropAspects[k], aspect); });
        std::size_t next = 0;
        for (std::size_t k : order) {
            const double ratio = ratio_of(kCropAspects[k], aspect);
            if (ratio <= kBandLeastRatio || ratio > kBandMostRatio || next == look.bands.size())
                continue;
            const ViewRegion band = band_of(kept, aspect, kCropAspects[k]);
            look.bands[next++] = {static_cast<std::int8_t>(k),
                                  difference_hash_of(resampled<9, 8>(luma, band)),
                                  cosine_hash_of(resampled<kCosineSide, kCosineSide>(luma, band))};
        }
    }

    const auto cells_blue = resampled<kLayoutSide, kLayoutSide>(blue, kept);
    const auto cells_red = resampled<kLayoutSide, kLayoutSide>(red, kept);
    double colour = 0;
    double sum_blue = 0;
    double sum_red = 0;
    for (std::size_t i = 0; i < cells_blue.size(); ++i) {
        colour += std::hypot(cells_blue[i], cells_red[i]);
        sum_blue += cells_blue[i];
        sum_red += cells_red[i];
        look.chroma_layout[2 * i] =
            static_cast<std::int8_t>(std::clamp(std::lround(cells_blue[i]), -127L, 127L));
        look.chroma_layout[2 * i + 1] =
            static_cast<std::int8_t>(std::clamp(std::lround(cells_red[i]), -127L, 127L));
    }
    const double cells = double(cells_blue.size());
    look.chroma_blue = static_cast<float>(sum_blue / cells);
    look.chroma_red = static_cast<float>(sum_red / cells);
    look.colourfulness = static_cast<float>(colour / cells);

    const auto cells_grey = resampled<kLayoutSide, kLayoutSide>(luma, kept);
    double cells_mean = 0;
    for (double g : cells_grey)
        cells_mean += g / cells;
    double cells_variance = 0;
    for (double g : cells_grey)
        cells_variance += (g - cells_mean) * (g - cells_mean) / cells;
    const double deviation = std::sqrt(cells_variance);
    if (deviation > 0.5)
        for (std::size_t i = 0; i < cells_grey.size(); ++i)
            look.grey_layout[i] = static_cast<std::int8_t>(std::clamp(
                std::lround(32.0 * (cells_grey[i] - cells_mean) / deviation), -127L, 127L));
    return look;
}

}  // namespace zorvin::fingerprint::detail

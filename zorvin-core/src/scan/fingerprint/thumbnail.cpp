/*
 * Resamples streamed pixel rows onto two fixed grids at once and reads grey bytes, colours and
 * chroma back out of them. begin must come first, because it lays out the windows and clears the
 * sums; each row is then filtered across and added down, and the readers divide by the row weights
 * gathered so far. Column weights are normalised before any row arrives, since the width is known,
 * whereas row weights are normalised only on reading. The grids hold the pixels as stored, and
 * orientation is applied only when the view or the upright size is asked for.
 */
#include "thumbnail.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "fit_sink.hpp"

namespace zorvin::fingerprint::detail {

// Shrinking 90 pixels to 9 gives a scale and support of 10, so index 0 has its centre at 5 and
// reads [0, 15). Enlarging 3 to 9 keeps support 1, so index 4 has its centre at 1.5 and reads [0,
// 3).
ResampleWindow ResampleWindow::of(std::uint32_t index, std::uint32_t source, std::uint32_t target) {
    const double scale = static_cast<double>(source) / target;
    ResampleWindow w;
    // Enlarging keeps the plain triangle of radius 1; shrinking widens it so
    // every source pixel contributes.
    w.support = std::max(scale, 1.0);
    w.centre = (index + 0.5) * scale;
    // The lower bound is clamped while still a double, because converting a negative double to an
    // unsigned integer is undefined.
    w.first = static_cast<std::uint32_t>(std::max(0.0, std::floor(w.centre - w.support)));
    w.end = static_cast<std::uint32_t>(
        std::min(static_cast<double>(source), std::ceil(w.centre + w.support)));
    return w;
}

double ResampleWindow::weight(std::uint32_t s) const {
    // Distance is measured from the middle of the source pixel. The window is rounded outwards, so
    // a pixel at its edge can lie beyond the support; the maximum gives it 0 instead of a negative
    // weight.
    return std::max(0.0, 1.0 - std::abs(s + 0.5 - centre) / support);
}

template <std::uint32_t W, std::uint32_t H>
void ResampledGrid<W, H>::begin(std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t x = 0; x < W; ++x) {
        columns_[x] = ResampleWindow::of(x, width, W);
        // The source pixel under the centre is never more than half a pixel
        // away, so the total is positive.
        double total = 0;
        for (std::uint32_t s = columns_[x].first; s < columns_[x].end; ++s)
            total += columns_[x].weight(s);
        column_totals_[x] = total;
    }
    std::size_t taps = 0;
    for (const ResampleWindow& column : columns_)
        taps += column.end - column.first;
    taps_.clear();
    // When shrinking, each source pixel falls under about two columns, so the table serves widths
    // up to roughly 32,000. Above the limit it stays empty, which is what filter_segment tests to
    // choose its path.
    if (taps <= kMostTaps) {
        taps_.reserve(taps);
        for (std::uint32_t x = 0; x < W; ++x) {
            tap_start_[x] = taps_.size();
            for (std::uint32_t s = columns_[x].first; s < columns_[x].end; ++s)
                taps_.push_back(columns_[x].weight(s) / column_totals_[x]);
        }
    }
    for (std::uint32_t y = 0; y < H; ++y)
        rows_[y] = ResampleWindow::of(y, height, H);
    row_totals_ = {};
    sums_ = {};
}

// Each column sums the pixels of its window in the segment, from left to
// right, and across segments in order: the sums of a walk per column.
template <std::uint32_t W, std::uint32_t H>
template <int Colours>
void ResampledGrid<W, H>::filter_segment(const double* values, std::uint32_t start,
                                         std::uint32_t stop, Filtered& filtered) const {
    // Window starts never fall as x grows, so the first column starting at or after the segment's
    // stop ends the loop. A column whose window ended earlier gets low at or above high and adds
    // nothing.
    for (std::uint32_t x = 0; x < W && columns_[x].first < stop; ++x) {
        const ResampleWindow& window = columns_[x];
        const std::uint32_t low = std::max(window.first, start);
        const std::uint32_t high = std::min(window.end, stop);
        // The sums resume from what earlier segments left. A window [1020, 1030) takes four pixels
        // from the first segment of 1,024 and six from the next.
        const auto sum = [&](auto weight_of) {
            // Named sums, so that they stay in registers.
            double grey_or_red = filtered[x][0];
            double green = filtered[x][1];
            double blue = filtered[x][2];
            const double* value = values + std::size_t{low - start} * Colours;
            for (std::uint32_t s = low; s < high; ++s, value += Colours) {
                const double w = weight_of(s);
                grey_or_red += w * value[0];
                if constexpr (Colours == 3) {
                    green += w * value[1];
                    blue += w * value[2];
                }
            }
            filtered[x] = {grey_or_red, green, blue};
        };
        if (taps_.empty()) {
            sum([&](std::uint32_t s) { return window.weight(s) / column_totals_[x]; });
        } else {
            const double* taps = taps_.data() + tap_start_[x];
            sum([taps, first = window.first](std::uint32_t s) { return taps[s - first]; });
        }
    }
}

// The colours are known when this is compiled, so a row's sums are one
// flat run the compiler can do several at a time (each sum on its own, in
// the same order: the values are those of one at a time).
template <std::uint32_t W, std::uint32_t H>
template <int Colours>
void ResampledGrid<W, H>::add_row(std::uint32_t y, const Filtered& filtered) {
    for (std::uint32_t ty = 0; ty < H; ++ty) {
        const ResampleWindow& window = rows_[ty];
        if (y < window.first || y >= window.end)
            continue;
        // Row weights are added raw with their total beside them. Two rows weighted 0.5 and 1.0
        // leave 1.5, which value later divides by.
        const double w = window.weight(y);
        row_totals_[ty] += w;
        // The restrict promise holds only while the filtered row lies outside this grid's sums;
        // filter_row passes separate members.
        std::array<double, 3>* __restrict sums = &sums_[std::size_t{ty} * W];
        const std::array<double, 3>* __restrict from = filtered.data();
        for (std::uint32_t x = 0; x < W; ++x)
#pragma GCC unroll 3
            for (int c = 0; c < Colours; ++c)
                sums[x][c] += w * from[x][c];
    }
}

template <std::uint32_t W, std::uint32_t H>
double ResampledGrid<W, H>::value(std::size_t i, int c) const {
    // Pixels are stored row by row, so on the grid 9 wide, pixel 20 belongs to row 2.
    const double total = row_totals_[i / W];
    return total <= 0 ? 0.0 : sums_[i][c] / total;
}

// The member definitions are in this source file, so begin and value are instantiated here for use
// elsewhere. Explicit instantiation leaves out member templates; filter_segment and add_row are
// instantiated by their use in filter_row.
template class ResampledGrid<Thumbnail::kWidth, Thumbnail::kHeight>;
template class ResampledGrid<Thumbnail::kViewSide, Thumbnail::kViewSide>;

void Thumbnail::begin(std::uint32_t width, std::uint32_t height, int channels) {
    channels_ = channels;
    decoded_ = {width, height};
    // A size of zero here means least_size has given none, so the size being decoded is taken as
    // the image's own.
    if (source_.width == 0 || source_.height == 0)
        source_ = decoded_;
    hash_grid_.begin(width, height);
    view_grid_.begin(width, height);
}

namespace {

// alpha / 255 for every alpha value, the same doubles the division gives.
constexpr std::array<double, 256> kAlphaFractions = [] {
    std::array<double, 256> fractions{};
    for (std::size_t a = 0; a < fractions.size(); ++a)
        fractions[a] = static_cast<double>(a) / 255.0;
    return fractions;
}();

}  // namespace

// The row is laid over white a segment at a time, once per pixel, and both
// grids then filter that segment; the filtered row is then added to both.
template <int Colours, bool Alpha>
void Thumbnail::filter_row(std::uint32_t y, std::span<const std::uint8_t> pixels) {
    constexpr std::size_t channels = Colours + (Alpha ? 1 : 0);
    constexpr std::uint32_t kSegment = 1'024;
    std::array<double, kSegment * Colours> values;
    // filter_segment adds to what it is given, so both rows must be cleared before the first
    // segment.
    hash_row_ = {};
    view_row_ = {};
    const std::uint32_t end = decoded_.width;
    for (std::uint32_t start = 0; start < end; start += kSegment) {
        const std::uint32_t stop = std::min(end, start + kSegment);
        for (std::uint32_t s = start; s < stop; ++s) {
            // The span must hold channels bytes for each of the decoded_.width pixels,
            // interleaved, with alpha last.
            const std::uint8_t* pixel = &pixels[std::size_t{s} * channels];
            double* value = &values[std::size_t{s - start} * Colours];
            if constexpr (Alpha) {
                // An alpha of 51 is 0.2, so a level of 100 becomes 20 + 204 = 224; an alpha of 0
                // gives 255 whatever the colour.
                const double alpha = kAlphaFractions[pixel[Colours]];
#pragma GCC unroll 3
                for (int c = 0; c < Colours; ++c)
                    value[c] = alpha * pixel[c] + (1.0 - alpha) * 255.0;
            } else {
#pragma GCC unroll 3
                for (int c = 0; c < Colours; ++c)
                    value[c] = pixel[c];
            }
        }
        hash_grid_.filter_segment<Colours>(values.data(), start, stop, hash_row_);
        view_grid_.filter_segment<Colours>(values.data(), start, stop, view_row_);
    }
    hash_grid_.add_row<Colours>(y, hash_row_);
    view_grid_.add_row<Colours>(y, view_row_);
}

void Thumbnail::row(std::uint32_t y, std::span<const std::uint8_t> pixels) {
    switch (channels_) {
        case 1:
            filter_row<1, false>(y, pixels);
            break;
        case 2:
            filter_row<1, true>(y, pixels);
            break;
        case 3:
            filter_row<3, false>(y, pixels);
            break;
        // Any count other than 1, 2 or 3 is read as three colours and alpha, four bytes a pixel.
        default:
            filter_row<3, true>(y, pixels);
            break;
    }
}

namespace {

// 8-bit grey of pixel i of a grid: the luma of its rounded colour.
template <std::uint32_t W, std::uint32_t H>
std::uint8_t grey_byte(const ResampledGrid<W, H>& grid, std::size_t i, bool grey) {
    const auto to_byte = [&](int c) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(grid.value(i, c)), 0L, 255L));
    };
    if (grey)
        return static_cast<std::uint8_t>(to_byte(0));
    const std::uint32_t r = to_byte(0);
    const std::uint32_t g = to_byte(1);
    const std::uint32_t b = to_byte(2);
    // The weights add up to 10000 and the 5000 rounds to nearest, so white stays 255, while pure
    // red gives 547130 / 10000 = 54.
    return static_cast<std::uint8_t>((2126 * r + 7152 * g + 722 * b + 5000) / 10000);
}

}  // namespace

std::array<std::uint8_t, Thumbnail::kWidth * Thumbnail::kHeight> Thumbnail::grey() const {
    std::array<std::uint8_t, kWidth * kHeight> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = grey_byte(hash_grid_, i, channels_ <= 2);
    return out;
}

void Thumbnail::upright_view(View& out) const {
    const bool grey = channels_ <= 2;
    // Each upright position looks up its stored pixel, so every output pixel is written once. The
    // view is square, so a quarter turn needs no second resize.
    for (std::uint32_t y = 0; y < kViewSide; ++y)
        for (std::uint32_t x = 0; x < kViewSide; ++x) {
            // Most images are stored upright.
            const auto [sx, sy] = orientation_ == 1
                                      ? std::pair{x, y}
                                      : stored_pixel(x, y, {kViewSide, kViewSide}, orientation_);
            const std::size_t i = std::size_t{sy} * kViewSide + sx;
            auto& pixel = out[std::size_t{y} * kViewSide + x];
            if (grey) {
                const double value = view_grid_.value(i, 0);
                pixel = {value, value, value};
            } else {
                for (int c = 0; c < 3; ++c)
                    pixel[c] = view_grid_.value(i, c);
            }
        }
}

ImageDimensions Thumbnail::upright_size() const {
    return oriented_size(source_, orientation_);
}

std::pair<double, double> Thumbnail::mean_chroma() const {
    if (channels_ <= 2)
        return {0.0, 0.0};
    double blue = 0;
    double red = 0;
    constexpr std::size_t pixels = kWidth * kHeight;
    for (std::size_t i = 0; i < pixels; ++i) {
        const double r = hash_grid_.value(i, 0);
        const double g = hash_grid_.value(i, 1);
        const double b = hash_grid_.value(i, 2);
        // The luma weights add up to 1, so a neutral pixel contributes nothing to either mean. The
        // divisors scale both differences to 127.5 at most: pure blue has luma 18.411, and 236.589
        // / 1.8556 is 127.5.
        const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        blue += (b - luma) / 1.8556;
        red += (r - luma) / 1.5748;
    }
    return {blue / pixels, red / pixels};
}

}  // namespace zorvin::fingerprint::detail

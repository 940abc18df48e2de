#include "thumbnail.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zorvin::fingerprint::detail {

Thumbnail::Window Thumbnail::Window::of(std::uint32_t index, std::uint32_t source,
                                        std::uint32_t target) {
    const double scale = static_cast<double>(source) / target;
    Window w;
    // Enlarging keeps the plain triangle of radius 1; shrinking widens it so
    // every source pixel contributes.
    w.support = std::max(scale, 1.0);
    w.centre = (index + 0.5) * scale;
    w.first = static_cast<std::uint32_t>(std::max(0.0, std::floor(w.centre - w.support)));
    w.end = static_cast<std::uint32_t>(
        std::min(static_cast<double>(source), std::ceil(w.centre + w.support)));
    return w;
}

double Thumbnail::Window::weight(std::uint32_t s) const {
    return std::max(0.0, 1.0 - std::abs(s + 0.5 - centre) / support);
}

void Thumbnail::begin(std::uint32_t width, std::uint32_t height, int channels) {
    channels_ = channels;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
        columns_[x] = Window::of(x, width, kWidth);
        // The source pixel under the centre is never more than half a pixel
        // away, so the total is positive.
        double total = 0;
        for (std::uint32_t s = columns_[x].first; s < columns_[x].end; ++s)
            total += columns_[x].weight(s);
        column_totals_[x] = total;
    }
    std::size_t taps = 0;
    for (const Window& column : columns_)
        taps += column.end - column.first;
    taps_.clear();
    if (taps <= kMostTaps) {
        taps_.reserve(taps);
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            tap_start_[x] = taps_.size();
            for (std::uint32_t s = columns_[x].first; s < columns_[x].end; ++s)
                taps_.push_back(columns_[x].weight(s) / column_totals_[x]);
        }
    }
    for (std::uint32_t y = 0; y < kHeight; ++y)
        rows_[y] = Window::of(y, height, kHeight);
    row_totals_ = {};
    sums_ = {};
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

// The row is laid over white a segment at a time, once per pixel, and each
// column then sums the pixels of its window in that segment, from left to
// right and across segments in order: the sums of a walk per column.
template <int Colours, bool Alpha>
void Thumbnail::filter_row(std::span<const std::uint8_t> pixels, Filtered& filtered) const {
    constexpr std::size_t channels = Colours + (Alpha ? 1 : 0);
    constexpr std::uint32_t kSegment = 1'024;
    std::array<double, kSegment * Colours> values;
    // Windows move right with the column: they start and end in order, and
    // the last one ends furthest.
    const std::uint32_t end = columns_[kWidth - 1].end;
    for (std::uint32_t start = 0; start < end; start += kSegment) {
        const std::uint32_t stop = std::min(end, start + kSegment);
        for (std::uint32_t s = start; s < stop; ++s) {
            const std::uint8_t* pixel = &pixels[std::size_t{s} * channels];
            double* value = &values[std::size_t{s - start} * Colours];
            if constexpr (Alpha) {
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
        for (std::uint32_t x = 0; x < kWidth && columns_[x].first < stop; ++x) {
            const Window& window = columns_[x];
            const std::uint32_t low = std::max(window.first, start);
            const std::uint32_t high = std::min(window.end, stop);
            // Named sums, so that they stay in registers.
            double grey_or_red = filtered[x][0];
            double green = filtered[x][1];
            double blue = filtered[x][2];
            for (std::uint32_t s = low; s < high; ++s) {
                const double w = taps_.empty() ? window.weight(s) / column_totals_[x]
                                               : taps_[tap_start_[x] + s - window.first];
                const double* value = &values[std::size_t{s - start} * Colours];
                grey_or_red += w * value[0];
                if constexpr (Colours == 3) {
                    green += w * value[1];
                    blue += w * value[2];
                }
            }
            filtered[x] = {grey_or_red, green, blue};
        }
    }
}

void Thumbnail::row(std::uint32_t y, std::span<const std::uint8_t> pixels) {
    const int colours = channels_ <= 2 ? 1 : 3;
    Filtered filtered{};
    switch (channels_) {
        case 1:
            filter_row<1, false>(pixels, filtered);
            break;
        case 2:
            filter_row<1, true>(pixels, filtered);
            break;
        case 3:
            filter_row<3, false>(pixels, filtered);
            break;
        default:
            filter_row<3, true>(pixels, filtered);
            break;
    }
    for (std::uint32_t ty = 0; ty < kHeight; ++ty) {
        const Window& window = rows_[ty];
        if (y < window.first || y >= window.end)
            continue;
        const double w = window.weight(y);
        row_totals_[ty] += w;
        for (std::uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < colours; ++c)
                sums_[ty * kWidth + x][c] += w * filtered[x][c];
    }
}

std::array<std::uint8_t, Thumbnail::kWidth * Thumbnail::kHeight> Thumbnail::grey() const {
    std::array<std::uint8_t, kWidth * kHeight> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double total = row_totals_[i / kWidth];
        const auto to_byte = [&](double v) {
            if (total <= 0)
                return 0u;
            return static_cast<std::uint32_t>(std::clamp(std::lround(v / total), 0L, 255L));
        };
        if (channels_ <= 2) {
            out[i] = static_cast<std::uint8_t>(to_byte(sums_[i][0]));
            continue;
        }
        const std::uint32_t r = to_byte(sums_[i][0]);
        const std::uint32_t g = to_byte(sums_[i][1]);
        const std::uint32_t b = to_byte(sums_[i][2]);
        out[i] = static_cast<std::uint8_t>((2126 * r + 7152 * g + 722 * b + 5000) / 10000);
    }
    return out;
}

}  // namespace zorvin::fingerprint::detail

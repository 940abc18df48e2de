/*
 * Shrinks or enlarges an image to a small fixed grid from rows fed one at a time, then turns it
 * grey. begin works out the weights for both axes and clears the sums; row filters one source line
 * across and adds it to each output row it touches; grey rounds the sums. Rows are only added up,
 * so their order does not matter, but each must come exactly once.
 */
#include "thumbnail.hpp"

#include <algorithm>
#include <cmath>

namespace zorvin::fingerprint::detail {

std::vector<Thumbnail::Taps> Thumbnail::taps_for(std::uint32_t source, std::uint32_t target) {
    const double scale = static_cast<double>(source) / target;
    // Enlarging keeps the plain triangle of radius 1; shrinking widens it so
    // every source pixel contributes.
    const double support = std::max(scale, 1.0);
    // With 18 source and 9 target pixels, scale and support are 2. Output 1 is centred on 3 and
    // reads sources 1 to 4 with weights 0.25, 0.75, 0.75, 0.25, normalised to 0.125, 0.375, 0.375,
    // 0.125. At the borders the window is cut short, and normalising keeps the brightness even
    // there.
    std::vector<Taps> taps(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale;
        const auto first = static_cast<std::uint32_t>(std::max(0.0, std::floor(centre - support)));
        const auto end = static_cast<std::uint32_t>(
            std::min(static_cast<double>(source), std::ceil(centre + support)));
        double total = 0;
        for (std::uint32_t s = first; s < end; ++s) {
            const double w = std::max(0.0, 1.0 - std::abs(s + 0.5 - centre) / support);
            taps[i].weights.push_back(w);
            total += w;
        }
        // The source pixel under the centre is never more than half a pixel
        // away, so the total is positive.
        for (double& w : taps[i].weights)
            w /= total;
        taps[i].first = first;
    }
    return taps;
}

void Thumbnail::begin(std::uint32_t width, std::uint32_t height, int channels) {
    channels_ = channels;
    columns_ = taps_for(width, kWidth);
    rows_ = taps_for(height, kHeight);
    sums_ = {};
}

void Thumbnail::row(std::uint32_t y, std::span<const std::uint8_t> pixels) {
    // The pixel step stays channels_, so a fourth channel is stepped over and never summed.
    const int colours = channels_ == 1 ? 1 : 3;
    std::array<std::array<double, 3>, kWidth> filtered{};
    for (std::uint32_t x = 0; x < kWidth; ++x) {
        const Taps& taps = columns_[x];
        for (std::size_t k = 0; k < taps.weights.size(); ++k) {
            const std::uint8_t* pixel = &pixels[(taps.first + k) * channels_];
            for (int c = 0; c < colours; ++c)
                filtered[x][c] += taps.weights[k] * pixel[c];
        }
    }
    for (std::uint32_t ty = 0; ty < kHeight; ++ty) {
        const Taps& taps = rows_[ty];
        // Testing y < first before subtracting keeps the unsigned difference from wrapping.
        if (y < taps.first || y - taps.first >= taps.weights.size())
            continue;
        const double w = taps.weights[y - taps.first];
        for (std::uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < colours; ++c)
                sums_[ty * kWidth + x][c] += w * filtered[x][c];
    }
}

std::array<std::uint8_t, Thumbnail::kWidth * Thumbnail::kHeight> Thumbnail::grey() const {
    const auto to_byte = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    std::array<std::uint8_t, kWidth * kHeight> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (channels_ == 1) {
            out[i] = static_cast<std::uint8_t>(to_byte(sums_[i][0]));
            continue;
        }
        const std::uint32_t r = to_byte(sums_[i][0]);
        const std::uint32_t g = to_byte(sums_[i][1]);
        const std::uint32_t b = to_byte(sums_[i][2]);
        // The weights add up to 10,000 and the 5,000 rounds to nearest: white stays 255, pure red
        // gives 547,130 / 10,000 = 54.
        out[i] = static_cast<std::uint8_t>((2126 * r + 7152 * g + 722 * b + 5000) / 10000);
    }
    return out;
}

}  // namespace zorvin::fingerprint::detail

/*
 * Shrinks images by summing source pixels into output cells, and rearranges stored pixels into
 * viewing order. A decoder may first ask least_size, then calls begin, which sizes the output and
 * resets the counters, and then row for each decoded row; rgb divides each sum by the number of
 * pixels that fell in the cell. When least_size was called, source_ keeps the full size, so the
 * output's shape follows the original even if the decoder delivers a reduced image.
 */
#include "fit_sink.hpp"

#include <algorithm>

namespace zorvin::fingerprint::detail {

ImageDimensions fit_in_box(ImageDimensions size, std::uint32_t box) {
    if (size.width <= box && size.height <= box)
        return size;
    const std::uint64_t w = size.width;
    const std::uint64_t h = size.height;
    // Rounds to nearest by adding half the divisor: 4000 x 3000 in a box of 256 gives (3000 * 256
    // + 2000) / 4000 = 192. For 10000 x 1 the quotient is 0, which the lower bound lifts to 1.
    auto scaled = [box](std::uint64_t side, std::uint64_t longest) {
        return static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, (side * box + longest / 2) / longest));
    };
    if (w >= h)
        return {box, scaled(h, w)};
    return {scaled(w, h), box};
}

ImageDimensions FitSink::least_size(std::uint32_t width, std::uint32_t height) {
    source_ = {width, height};
    return fit_in_box(source_, box_);
}

void FitSink::begin(std::uint32_t width, std::uint32_t height, int channels) {
    // A zero width means least_size was not called, so the decoded size is the full size.
    if (source_.width == 0)
        source_ = {width, height};
    decoded_ = {width, height};
    channels_ = channels;
    const ImageDimensions fit = fit_in_box(source_, box_);
    // The output is no larger than what was decoded, so each column step below advances by at most
    // one and no output column stays empty.
    out_ = {std::min(fit.width, width), std::min(fit.height, height)};
    column_counts_.assign(out_.width, 0);
    row_counts_.assign(out_.height, 0);
    // Source column x falls in output column floor(x * out / decoded).
    std::uint64_t carry = 0;
    std::uint32_t column = 0;
    // With 5 source and 2 output columns, carry runs 2, 4, 1, 3, 0, so the columns take 3 and 2
    // pixels.
    for (std::uint32_t x = 0; x < width; ++x) {
        ++column_counts_[column];
        carry += out_.width;
        if (carry >= width) {
            carry -= width;
            ++column;
        }
    }
    sums_.assign(std::size_t{out_.width} * out_.height * 3, 0);
}

void FitSink::row(std::uint32_t y, std::span<const std::uint8_t> pixels) {
    const auto out_y = static_cast<std::uint32_t>(std::uint64_t{y} * out_.height / decoded_.height);
    ++row_counts_[out_y];
    std::uint64_t* sums = sums_.data() + std::size_t{out_y} * out_.width * 3;
    const bool grey = channels_ <= 2;
    const bool alpha = channels_ == 2 || channels_ == 4;
    const auto step = static_cast<std::size_t>(channels_);
    // This must step exactly as the loop in begin does, or the sums would not match
    // column_counts_.
    std::uint64_t carry = 0;
    std::uint64_t* at = sums;
    for (std::uint32_t x = 0; x < decoded_.width; ++x) {
        const std::uint8_t* p = pixels.data() + x * step;
        // Alpha is the last channel. Without one, 255 leaves the value unchanged; black at alpha
        // 128 becomes (255 * 127 + 127) / 255 = 127.
        const unsigned a = alpha ? p[step - 1] : 255;
        for (int c = 0; c < 3; ++c) {
            const unsigned value = grey ? p[0] : p[c];
            // Over white: value * a + 255 * (255 - a), in 255ths.
            at[c] += (value * a + 255u * (255u - a) + 127u) / 255u;
        }
        carry += out_.width;
        if (carry >= decoded_.width) {
            carry -= decoded_.width;
            at += 3;
        }
    }
}

std::vector<std::uint8_t> FitSink::rgb() const {
    std::vector<std::uint8_t> out(sums_.size(), 255);
    for (std::uint32_t y = 0; y < out_.height; ++y) {
        for (std::uint32_t x = 0; x < out_.width; ++x) {
            // A cell covers a rectangle of source pixels, so its count is rows times columns. A
            // cell whose rows did not arrive stays white, which also avoids dividing by zero.
            const std::uint64_t count = std::uint64_t{row_counts_[y]} * column_counts_[x];
            if (count == 0)
                continue;
            const std::size_t at = (std::size_t{y} * out_.width + x) * 3;
            for (int c = 0; c < 3; ++c)
                out[at + c] = static_cast<std::uint8_t>((sums_[at + c] + count / 2) / count);
        }
    }
    return out;
}

ImageDimensions oriented_size(ImageDimensions size, int orientation) {
    if (orientation >= 5 && orientation <= 8)
        return {size.height, size.width};
    return size;
}

// Maps from seen to stored: a 4 x 3 image under orientation 6 is seen as 3 x 4, and its top left
// (0, 0) comes from stored (0, 2). The point must lie inside the seen size, or the unsigned
// subtractions wrap.
std::pair<std::uint32_t, std::uint32_t> stored_pixel(std::uint32_t x, std::uint32_t y,
                                                     ImageDimensions stored, int orientation) {
    const std::uint32_t w = stored.width;
    const std::uint32_t h = stored.height;
    switch (orientation) {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {y, h - 1 - x};
        case 7:
            return {w - 1 - y, h - 1 - x};
        case 8:
            return {w - 1 - y, x};
        default:
            return {x, y};
    }
}

// Walks the destination, so each seen pixel is filled once. The input must hold width * height * 3
// bytes.
RgbImage oriented(const RgbImage& stored, int orientation) {
    const std::uint32_t w = stored.size.width;
    RgbImage seen{oriented_size(stored.size, orientation),
                  std::vector<std::uint8_t>(stored.rgb.size())};
    for (std::uint32_t y = 0; y < seen.size.height; ++y) {
        for (std::uint32_t x = 0; x < seen.size.width; ++x) {
            const auto [sx, sy] = stored_pixel(x, y, stored.size, orientation);
            const std::size_t from = (std::size_t{sy} * w + sx) * 3;
            const std::size_t to = (std::size_t{y} * seen.size.width + x) * 3;
            std::copy_n(stored.rgb.begin() + static_cast<std::ptrdiff_t>(from), 3,
                        seen.rgb.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return seen;
}

}  // namespace zorvin::fingerprint::detail

// The 9 x 8 thumbnail behind the difference hash, built while the image
// streams in: each row is filtered horizontally to 9 columns at once and
// added, weighted, to the output rows it falls under, so no decoded frame is
// kept. The filter is a triangle (bilinear) one, stretched over the source
// pixels an output pixel covers when shrinking. Its weights are worked out as
// the rows arrive, so the thumbnail's memory is the same for an icon and
// for an image 2^28 pixels tall; the column weights of a row are worked out
// once per image when they fit a small table (every image a decoder hands
// over at its scaled size), else per pixel, with the same arithmetic. Pixels with alpha are laid
// over opaque white first: a transparent background is white paper, not black.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image_decoder.hpp"

namespace zorvin::fingerprint::detail {

class Thumbnail final : public RowSink {
  public:
    static constexpr std::uint32_t kWidth = 9;
    static constexpr std::uint32_t kHeight = 8;

    // Eight source pixels per thumbnail pixel change the hash very little.
    ImageDimensions least_size(std::uint32_t, std::uint32_t) override {
        return {kWidth * 8, kHeight * 8};
    }
    void begin(std::uint32_t width, std::uint32_t height, int channels) override;
    void row(std::uint32_t y, std::span<const std::uint8_t> pixels) override;

    // 8-bit grey of each thumbnail pixel (Rec. 709 luma of the resized
    // colour), row by row from the top. Call after every row arrived.
    std::array<std::uint8_t, kWidth * kHeight> grey() const;

  private:
    // The source positions one output position reads, [first, end), and the
    // triangle over them.
    struct Window {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        double centre = 0;
        double support = 1;

        static Window of(std::uint32_t index, std::uint32_t source, std::uint32_t target);
        double weight(std::uint32_t s) const;
    };

    // Each thumbnail column's sums of one row, per colour.
    using Filtered = std::array<std::array<double, 3>, kWidth>;
    template <int Colours, bool Alpha>
    void filter_row(std::span<const std::uint8_t> pixels, Filtered& filtered) const;

    // The most column weights kept in the table (512 KiB).
    static constexpr std::size_t kMostTaps = 1 << 16;

    int channels_ = 0;
    std::array<Window, kWidth> columns_{};
    // Column x's normalised weight of source pixel s is
    // taps_[tap_start_[x] + s - columns_[x].first]; empty when too wide.
    std::vector<double> taps_;
    std::array<std::size_t, kWidth> tap_start_{};
    std::array<double, kWidth> column_totals_{};
    std::array<Window, kHeight> rows_{};
    // The weights of the rows that arrived, per output row: once every row
    // is in, the divisor that normalises that row's sums.
    std::array<double, kHeight> row_totals_{};
    // Sums per output pixel and colour (grey images use the first only).
    std::array<std::array<double, 3>, kWidth * kHeight> sums_{};
};

}  // namespace zorvin::fingerprint::detail

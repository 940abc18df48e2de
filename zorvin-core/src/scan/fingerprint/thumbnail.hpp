// The two thumbnails behind an image's fingerprint, built while the image
// streams in: the 9 x 8 one of the difference hash and the 64 x 64 colour
// view of the finer look (fingerprint::ImageLook). Each row is laid over
// white and turned to doubles once, filtered horizontally to both widths, and
// added, weighted, to the output rows it falls under, so no decoded frame is
// kept. The filter is a triangle (bilinear) one, stretched over the source
// pixels an output pixel covers when shrinking. Its weights are worked out as
// the rows arrive, so the thumbnails' memory is the same for an icon and for
// an image 2^28 pixels tall; the column weights of a row are worked out once
// per image when they fit a small table (every image a decoder hands over at
// its scaled size), else per pixel, with the same arithmetic. Pixels with
// alpha are laid over opaque white first: a transparent background is white
// paper, not black.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "image_decoder.hpp"
#include "image_look.hpp"

namespace zorvin::fingerprint::detail {

// The source positions one output position reads, [first, end), and the
// triangle over them.
struct ResampleWindow {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    double centre = 0;
    double support = 1;

    static ResampleWindow of(std::uint32_t index, std::uint32_t source, std::uint32_t target);
    double weight(std::uint32_t s) const;
};

// Triangle resampling of streamed rows onto a W x H grid of up to three
// colours.
template <std::uint32_t W, std::uint32_t H>
class ResampledGrid {
  public:
    // Each grid column's sums of one row, per colour.
    using Filtered = std::array<std::array<double, 3>, W>;

    void begin(std::uint32_t width, std::uint32_t height);
    // Adds the source pixels [start, stop) of one row to `filtered`;
    // `values` holds `Colours` doubles per pixel, from pixel `start` on.
    template <int Colours>
    void filter_segment(const double* values, std::uint32_t start, std::uint32_t stop,
                        Filtered& filtered) const;
    // Adds source row y, filtered, to the grid rows it falls under.
    template <int Colours>
    void add_row(std::uint32_t y, const Filtered& filtered);
    // Colour c of grid pixel i (row by row from the top), normalised; 0
    // when no row reached it. Call after every row arrived.
    double value(std::size_t i, int c) const;

  private:
    // The most column weights kept in the table (512 KiB).
    static constexpr std::size_t kMostTaps = 1 << 16;

    std::array<ResampleWindow, W> columns_{};
    // Column x's normalised weight of source pixel s is
    // taps_[tap_start_[x] + s - columns_[x].first]; empty when too wide.
    std::vector<double> taps_;
    std::array<std::size_t, W> tap_start_{};
    std::array<double, W> column_totals_{};
    std::array<ResampleWindow, H> rows_{};
    // The weights of the rows that arrived, per output row: once every row
    // is in, the divisor that normalises that row's sums.
    std::array<double, H> row_totals_{};
    // Sums per output pixel and colour (grey images use the first only).
    std::array<std::array<double, 3>, W * H> sums_{};
};

class Thumbnail final : public RowSink {
  public:
    static constexpr std::uint32_t kWidth = 9;
    static constexpr std::uint32_t kHeight = 8;
    static constexpr std::uint32_t kViewSide = detail::kViewSide;

    // Eight source pixels per pixel of the small thumbnail change the hash
    // very little, and give the large one two each way.
    ImageDimensions least_size(std::uint32_t width, std::uint32_t height) override {
        source_ = {width, height};
        return {kWidth * 8, kHeight * 8};
    }
    // Must come before begin to count.
    void orientation(int value) override { orientation_ = value; }
    void begin(std::uint32_t width, std::uint32_t height, int channels) override;
    void row(std::uint32_t y, std::span<const std::uint8_t> pixels) override;

    // 8-bit grey of each pixel of the 9 x 8 thumbnail of the stored pixels
    // (Rec. 709 luma of the resized colour), row by row from the top. Call
    // after every row arrived.
    std::array<std::uint8_t, kWidth * kHeight> grey() const;
    // The colour of each pixel of the 64 x 64 view, turned upright by the
    // orientation the decoder told, unrounded, row by row from the top (grey
    // images in all three), into `view`. Call after every row arrived.
    void upright_view(View& view) const;
    // The mean blue-difference and red-difference chroma (Rec. 709, in
    // 8-bit levels) of the 9 x 8 thumbnail; 0 for a grey image. Call after
    // every row arrived.
    std::pair<double, double> mean_chroma() const;
    // The image's own size, before any scaling by its decoder.
    ImageDimensions source_size() const { return source_; }
    // The same, turned upright.
    ImageDimensions upright_size() const;

  private:
    template <int Colours, bool Alpha>
    void filter_row(std::uint32_t y, std::span<const std::uint8_t> pixels);

    int channels_ = 0;
    int orientation_ = 1;
    ImageDimensions source_{};   // as least_size or else begin was told
    ImageDimensions decoded_{};  // as begin was told
    ResampledGrid<kWidth, kHeight> hash_grid_;
    ResampledGrid<kViewSide, kViewSide> view_grid_;
    ResampledGrid<kWidth, kHeight>::Filtered hash_row_{};
    ResampledGrid<kViewSide, kViewSide>::Filtered view_row_{};
};

}  // namespace zorvin::fingerprint::detail

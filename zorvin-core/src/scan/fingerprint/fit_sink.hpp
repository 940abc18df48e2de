// Shrinks a streamed image to fit a square box, keeping its aspect: each
// source pixel is added to the one output pixel it falls in (an area
// average), so memory is the output's alone whatever the source's size.
// Pixels with alpha are laid over opaque white.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "image_decoder.hpp"

namespace zorvin::fingerprint::detail {

// The size of a width x height image shrunk to fit `box` x `box` with its
// aspect kept (each side at least 1); an image that fits already keeps its size.
ImageDimensions fit_in_box(ImageDimensions size, std::uint32_t box);

class FitSink final : public RowSink {
  public:
    explicit FitSink(std::uint32_t box) : box_(box) {}

    ImageDimensions least_size(std::uint32_t width, std::uint32_t height) override;
    void orientation(int value) override { orientation_ = value; }
    void begin(std::uint32_t width, std::uint32_t height, int channels) override;
    void row(std::uint32_t y, std::span<const std::uint8_t> pixels) override;

    // The image's own size, as the decoder reported it (before any scaling).
    ImageDimensions source_size() const { return source_; }
    ImageDimensions size() const { return out_; }
    // The EXIF orientation the decoder found, 1 when none.
    int recorded_orientation() const { return orientation_; }
    // 8-bit RGB, row by row from the top. Call after every row arrived.
    std::vector<std::uint8_t> rgb() const;

  private:
    std::uint32_t box_;
    ImageDimensions source_{};
    ImageDimensions decoded_{};
    ImageDimensions out_{};
    int channels_ = 0;
    int orientation_ = 1;
    // How many source columns and rows each output column and row takes.
    std::vector<std::uint32_t> column_counts_;
    std::vector<std::uint32_t> row_counts_;
    std::vector<std::uint64_t> sums_;  // out_ pixels x 3 colours
};

// An RGB image and its size.
struct RgbImage {
    ImageDimensions size;
    std::vector<std::uint8_t> rgb;
};

// The image as it is to be seen under an EXIF orientation (1 to 8; any other
// value leaves it as stored): mirrored and turned, width and height swapped
// for 5 to 8.
RgbImage oriented(const RgbImage& stored, int orientation);

// The stored pixel of a `stored`-sized image that is seen at (x, y) under the
// orientation.
std::pair<std::uint32_t, std::uint32_t> stored_pixel(std::uint32_t x, std::uint32_t y,
                                                     ImageDimensions stored, int orientation);

// The size as seen under the orientation.
ImageDimensions oriented_size(ImageDimensions size, int orientation);

}  // namespace zorvin::fingerprint::detail

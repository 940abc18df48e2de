// The 9 x 8 thumbnail behind the difference hash, built while the image
// streams in: each row is filtered horizontally to 9 columns at once and
// added, weighted, to the output rows it falls under, so no decoded frame is
// kept. The filter is a triangle (bilinear) one, stretched over the source
// pixels an output pixel covers when shrinking.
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

    void begin(std::uint32_t width, std::uint32_t height, int channels) override;
    void row(std::uint32_t y, std::span<const std::uint8_t> pixels) override;

    // 8-bit grey of each thumbnail pixel (Rec. 709 luma of the resized
    // colour), row by row from the top. Call after every row arrived.
    std::array<std::uint8_t, kWidth * kHeight> grey() const;

  private:
    // For each output position: the first source position it reads and the
    // normalised weights of the source positions from there on.
    struct Taps {
        std::uint32_t first = 0;
        std::vector<double> weights;
    };
    static std::vector<Taps> taps_for(std::uint32_t source, std::uint32_t target);

    int channels_ = 0;
    std::vector<Taps> columns_;
    std::vector<Taps> rows_;
    // Sums per output pixel and colour (grey images use the first only).
    std::array<std::array<double, 3>, kWidth * kHeight> sums_{};
};

}  // namespace zorvin::fingerprint::detail

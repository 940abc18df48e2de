// PNG: RGB, RGBA and grey with alpha, and RGB with an eXIf chunk.
#include "image_driver.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    const std::string rgb =
        drawn("rgb.png", [](const auto& p) { testing::write_png(p, seed_gradient(20, 12)); });
    return {
        rgb,
        testing::png_with_exif_orientation(rgb, 8),
        drawn("rgba.png", [](const auto& p) { testing::write_png_alpha(p, seed_glyph()); }),
        drawn("ga.png", [](const auto& p) { testing::write_png_alpha(p, seed_glyph(), true); }),
    };
}

void feed(std::string_view input) {
    feed_image(input, "png");
}

}  // namespace zorvin::fuzz

// WebP: lossless, and lossy and lossless with alpha, and an extended file
// with an EXIF chunk; the chunk walk that finds the orientation.
#include "image_driver.hpp"
#include "scan/fingerprint/exif_orientation.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    const std::string rgb =
        drawn("rgb.webp", [](const auto& p) { testing::write_webp(p, seed_gradient(20, 12)); });
    return {
        rgb,
        testing::webp_with_exif_orientation(rgb, 20, 12, 6),
        drawn("alpha.webp", [](const auto& p) { testing::write_webp_alpha(p, seed_glyph()); }),
        drawn("lossy.webp",
              [](const auto& p) { testing::write_webp_alpha(p, seed_glyph(), true); }),
    };
}

void feed(std::string_view input) {
    const int orientation = fingerprint::detail::webp_orientation(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    require(orientation >= 1 && orientation <= 8, "an orientation is 1 to 8");
    feed_image(input, "webp");
}

}  // namespace zorvin::fuzz

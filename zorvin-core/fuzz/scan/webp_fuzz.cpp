// WebP: lossless, and lossy and lossless with alpha.
#include "image_driver.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    return {
        drawn("rgb.webp", [](const auto& p) { testing::write_webp(p, seed_gradient(20, 12)); }),
        drawn("alpha.webp", [](const auto& p) { testing::write_webp_alpha(p, seed_glyph()); }),
        drawn("lossy.webp",
              [](const auto& p) { testing::write_webp_alpha(p, seed_glyph(), true); }),
    };
}

void feed(std::string_view input) {
    feed_image(input, "webp");
}

}  // namespace zorvin::fuzz

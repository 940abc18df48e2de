// BMP: 24 bits bottom-up, an 8-bit palette top-down, 32 bits with an alpha mask.
#include "image_driver.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    return {
        testing::bmp_bytes(seed_gradient(20, 12), 24),
        testing::bmp_bytes(seed_gradient(13, 5), 8),
        drawn("alpha.bmp", [](const auto& p) { testing::write_bmp_alpha(p, seed_glyph()); }),
    };
}

void feed(std::string_view input) {
    feed_image(input, "bmp");
}

}  // namespace zorvin::fuzz

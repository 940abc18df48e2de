// JPEG: colour and grey.
#include "image_driver.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    // Neither image has a side that is a multiple of 8, JPEG's block edge, so both end in partly
    // filled blocks.
    return {
        drawn("rgb.jpg", [](const auto& p) { testing::write_jpeg(p, seed_gradient(20, 12)); }),
        drawn("grey.jpg",
              [](const auto& p) { testing::write_jpeg(p, seed_gradient(17, 9), true, 80); }),
    };
}

void feed(std::string_view input) {
    feed_image(input, "jpg");
}

}  // namespace zorvin::fuzz

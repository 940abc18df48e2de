// TIFF: strips, tiles, bottom-up rows and alpha.
#include "image_driver.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    return {
        drawn("strips.tiff", [](const auto& p) { testing::write_tiff(p, seed_gradient(20, 12)); }),
        drawn("tiles.tiff",
              [](const auto& p) {
                  // This seed joins two cases in one file: pixels stored in tiles, and an
                  // orientation in which row 0 is the bottom of the picture, so tile layout and
                  // row flip are exercised together.
                  testing::write_tiff(p, seed_gradient(20, 12),
                                      {.tiled = true, .orientation = ORIENTATION_BOTLEFT});
              }),
        drawn("alpha.tiff", [](const auto& p) { testing::write_tiff_alpha(p, seed_glyph()); }),
    };
}

void feed(std::string_view input) {
    feed_image(input, "tiff");
}

}  // namespace zorvin::fuzz

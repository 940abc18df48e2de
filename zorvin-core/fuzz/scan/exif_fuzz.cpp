// EXIF orientation: the JPEG segment walk and the TIFF directory inside it.
#include "image_driver.hpp"
#include "scan/fingerprint/exif_orientation.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    const std::string jpeg =
        drawn("plain.jpg", [](const auto& p) { testing::write_jpeg(p, seed_gradient(20, 12)); });
    // About 1 MiB of other segments before the metadata: past the head that
    // is read, so the walk meets the cut.
    std::string padded = jpeg.substr(0, 2);
    const std::string filler(65533, 'x');
    for (int i = 0; i < 16; ++i)
        padded += std::string("\xFF\xE2\xFF\xFF", 4) + filler;
    padded += testing::with_exif_orientation(jpeg, 3).substr(2);
    return {
        testing::with_exif_orientation(jpeg, 6),
        testing::with_exif_orientation(jpeg, 8, true),
        padded,
    };
}

void feed(std::string_view input) {
    const int orientation = fingerprint::detail::jpeg_orientation(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    require(orientation >= 1 && orientation <= 8, "an orientation is 1 to 8");
    feed_image(input, "jpg");
}

}  // namespace zorvin::fuzz

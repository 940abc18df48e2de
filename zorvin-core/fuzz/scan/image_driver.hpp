// What the five image drivers share: seed images drawn with the codecs' own
// libraries, and feeding one input to the fingerprint, the header reader and
// the thumbnail.
#pragma once

#include <fcntl.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "driver.hpp"
#include "support/image_files.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fuzz {

// A small gradient, and a glyph of black ink over a transparent background.
inline testing::RgbImage seed_gradient(std::uint32_t width, std::uint32_t height) {
    return testing::grey_image(width, height, [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>((x * 7 + y * 13) % 251);
    });
}

inline testing::RgbaImage seed_glyph() {
    return testing::tinted_image(24, 16, 0, [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>((x + y) % 3 == 0 ? 255 : 0);
    });
}

// The bytes a writer puts in a file named `name`.
inline std::string drawn(std::string_view name,
                         const std::function<void(const std::filesystem::path&)>& write) {
    const std::filesystem::path path = scratch_path(name);
    write(path);
    return read_bytes(path);
}

inline void feed_image(std::string_view input, std::string_view extension) {
    const std::filesystem::path path = input_file(input, extension);
    (void)fingerprint::image_dimensions(path);
    (void)fingerprint::perceptual_hash_image(path);
    const zorvin::detail::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (auto thumbnail = fingerprint::image_thumbnail(path, file.get()); thumbnail) {
        require(thumbnail->size.width <= fingerprint::kThumbnailBox &&
                    thumbnail->size.height <= fingerprint::kThumbnailBox &&
                    thumbnail->png.starts_with("\x89PNG"),
                "a thumbnail fits its box and is a PNG");
    }
}

}  // namespace zorvin::fuzz

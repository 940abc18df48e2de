// The difference hash of an image and its finer look, the image-extension
// test and the stored form of the hash. The decoder is chosen by the file's
// extension alone.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "image_formats.hpp"
#include "image_look.hpp"
#include "thumbnail.hpp"
#include "zorvin/base/try.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint {

bool is_supported_image_path(paths::PathView path) {
    return detail::format_of(path) != nullptr;
}

namespace {

// Bit 8 * y + x is set when the grey value at (x, y) is greater than the one
// at (x + 1, y).
std::uint64_t difference_hash(
    const std::array<std::uint8_t, detail::Thumbnail::kWidth * detail::Thumbnail::kHeight>& grey) {
    // Nine columns give eight comparisons a row, so the eight rows fill the 64 bits exactly. The
    // last column serves only as a right-hand neighbour. Equal neighbours leave their bit clear,
    // so an image of one flat colour hashes to 0.
    constexpr std::uint32_t w = detail::Thumbnail::kWidth;
    std::uint64_t hash = 0;
    for (std::uint32_t y = 0; y < detail::Thumbnail::kHeight; ++y)
        for (std::uint32_t x = 0; x + 1 < w; ++x)
            if (grey[y * w + x] > grey[y * w + x + 1])
                hash |= std::uint64_t{1} << (8 * y + x);
    return hash;
}

}  // namespace

std::expected<ImageFingerprint, FingerprintError> fingerprint_image(
    const std::filesystem::path& path) {
    const detail::ImageFormat* format = detail::format_of(path);
    if (format == nullptr)
        return std::unexpected(FingerprintError::image_decode(
            path, detail::ImageDecodeError::unsupported_format().message()));
    detail::Thumbnail thumbnail;
    // The thumbnail is read only past this check, since a decode that fails partway can leave grid
    // rows without their share of the source.
    if (auto decoded = detail::catching([&] { return format->decode(path, thumbnail); }); !decoded)
        return std::unexpected(FingerprintError::image_decode(path, decoded.error().message()));
    detail::View view;
    thumbnail.upright_view(view);
    // The hash is taken from the pixels as stored, while the look gets the upright view together
    // with the upright size.
    return ImageFingerprint{difference_hash(thumbnail.grey()),
                            detail::look_of_view(view, thumbnail.upright_size())};
}

std::expected<std::uint64_t, FingerprintError> perceptual_hash_image(
    const std::filesystem::path& path) {
    // This does the work of a whole fingerprint, look included, so a caller that wants both should
    // call fingerprint_image once.
    auto fingerprint = ZORVIN_TRY(fingerprint_image(path));
    return fingerprint.difference_hash;
}

std::expected<ImageDimensions, FingerprintError> image_dimensions(
    const std::filesystem::path& path) {
    const detail::ImageFormat* format = detail::format_of(path);
    if (format == nullptr)
        return std::unexpected(FingerprintError::image_decode(
            path, detail::ImageDecodeError::unsupported_format().message()));
    auto dimensions = detail::catching([&] { return format->dimensions(path); });
    if (!dimensions)
        return std::unexpected(FingerprintError::image_decode(path, dimensions.error().message()));
    return *dimensions;
}

std::string format_perceptual_hash(std::uint64_t hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Digits are filled from the right, and places not needed keep their zero: 0x1f becomes
    // fourteen zeros and then 1f.
    for (int i = 15; i >= 0; --i, hash >>= 4)
        out[static_cast<std::size_t>(i)] = kDigits[hash & 0xf];
    return out;
}

std::optional<std::uint64_t> parse_perceptual_hash(std::string_view text) {
    // Shorter texts are accepted, so 1f reads as 31, but a seventeenth digit is refused even when
    // it is a leading zero.
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops at the first character that is no hex digit and still reports success, so
    // 1g would read as 1. Comparing the end turns such texts down, and a 0x prefix with them.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace zorvin::fingerprint

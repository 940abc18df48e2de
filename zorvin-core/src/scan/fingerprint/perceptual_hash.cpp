// The difference hash of an image and its finer look, the image-extension
// test and the stored form of the hash. The decoder is chosen by the file's
// extension alone.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

#include "image_formats.hpp"
#include "thumbnail.hpp"
#include "zorvin/base/try.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint {

bool is_supported_image_path(const std::filesystem::path& path) {
    return detail::format_of(path) != nullptr;
}

namespace {

// Bit 8 * y + x is set when the grey value at (x, y) is greater than the one
// at (x + 1, y).
std::uint64_t difference_hash(
    const std::array<std::uint8_t, detail::Thumbnail::kWidth * detail::Thumbnail::kHeight>& grey) {
    constexpr std::uint32_t w = detail::Thumbnail::kWidth;
    std::uint64_t hash = 0;
    for (std::uint32_t y = 0; y < detail::Thumbnail::kHeight; ++y)
        for (std::uint32_t x = 0; x + 1 < w; ++x)
            if (grey[y * w + x] > grey[y * w + x + 1])
                hash |= std::uint64_t{1} << (8 * y + x);
    return hash;
}

constexpr std::uint32_t kSide = detail::Thumbnail::kLookSide;
constexpr std::uint32_t kFrequencies = 8;
// Of the coefficients' mean distance from their median.
constexpr double kMedianMargin = 0.05;

// cos((2 s + 1) u pi / 2 kSide) for the lowest frequencies u.
const std::array<std::array<double, kSide>, kFrequencies>& cosine_table() {
    static const auto table = [] {
        std::array<std::array<double, kSide>, kFrequencies> t{};
        for (std::uint32_t u = 0; u < kFrequencies; ++u)
            for (std::uint32_t s = 0; s < kSide; ++s)
                t[u][s] = std::cos((2.0 * s + 1.0) * u * std::numbers::pi / (2.0 * kSide));
        return t;
    }();
    return table;
}

ImageLook look_of(const detail::Thumbnail& thumbnail) {
    const auto grey = thumbnail.look_grey();
    const auto& cosines = cosine_table();
    // The 8 x 8 lowest frequencies of the thumbnail's cosine transform, rows
    // first: each row's 8 coefficients, then those down each column.
    std::array<std::array<double, kFrequencies>, kSide> rows{};
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t u = 0; u < kFrequencies; ++u) {
            double sum = 0;
            for (std::uint32_t x = 0; x < kSide; ++x)
                sum += grey[y * kSide + x] * cosines[u][x];
            rows[y][u] = sum;
        }
    std::array<double, kFrequencies * kFrequencies> coefficients{};
    for (std::uint32_t v = 0; v < kFrequencies; ++v)
        for (std::uint32_t u = 0; u < kFrequencies; ++u) {
            double sum = 0;
            for (std::uint32_t y = 0; y < kSide; ++y)
                sum += rows[y][u] * cosines[v][y];
            coefficients[v * kFrequencies + u] = sum;
        }
    // The median and spread of the 63 coefficients past the mean (which
    // only says how bright the picture is). A picture of few frequencies (a
    // ramp, a page brightening to one side) has most of them at the median,
    // where rounding alone would decide their bits: a coefficient counts as
    // above only by a margin that grows with the spread, so brightness and
    // contrast leave the bits alone.
    std::array<double, kFrequencies * kFrequencies - 1> varying{};
    std::copy(coefficients.begin() + 1, coefficients.end(), varying.begin());
    std::nth_element(varying.begin(), varying.begin() + varying.size() / 2, varying.end());
    const double median = varying[varying.size() / 2];
    double spread = 0;
    for (std::size_t i = 1; i < coefficients.size(); ++i)
        spread += std::abs(coefficients[i] - median);
    const double above = median + kMedianMargin * spread / double(varying.size());
    ImageLook look;
    for (std::size_t i = 0; i < coefficients.size(); ++i)
        if (coefficients[i] > above)
            look.cosine_hash |= std::uint64_t{1} << i;

    double mean = 0;
    for (double g : grey)
        mean += g;
    mean /= grey.size();
    double variance = 0;
    for (double g : grey)
        variance += (g - mean) * (g - mean);
    variance /= grey.size();
    look.flat = variance < kFlatVariance;
    const auto [blue, red] = thumbnail.mean_chroma();
    look.chroma_blue = static_cast<float>(blue);
    look.chroma_red = static_cast<float>(red);
    look.upright_hash = difference_hash(thumbnail.upright_grey());
    const ImageDimensions size = thumbnail.upright_size();
    look.aspect = size.height == 0 ? 0.0f : static_cast<float>(size.width) / size.height;
    return look;
}

}  // namespace

std::expected<ImageFingerprint, FingerprintError> fingerprint_image(
    const std::filesystem::path& path) {
    const detail::ImageFormat* format = detail::format_of(path);
    if (format == nullptr)
        return std::unexpected(FingerprintError::image_decode(
            path, detail::ImageDecodeError::unsupported_format().message()));
    detail::Thumbnail thumbnail;
    if (auto decoded = detail::catching([&] { return format->decode(path, thumbnail); }); !decoded)
        return std::unexpected(FingerprintError::image_decode(path, decoded.error().message()));
    return ImageFingerprint{difference_hash(thumbnail.grey()), look_of(thumbnail)};
}

std::expected<std::uint64_t, FingerprintError> perceptual_hash_image(
    const std::filesystem::path& path) {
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
    for (int i = 15; i >= 0; --i, hash >>= 4)
        out[static_cast<std::size_t>(i)] = kDigits[hash & 0xf];
    return out;
}

std::optional<std::uint64_t> parse_perceptual_hash(std::string_view text) {
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace zorvin::fingerprint

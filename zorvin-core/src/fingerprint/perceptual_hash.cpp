// The difference hash of an image, the image-extension test and the stored
// form of the hash. The decoder is chosen by the file's extension alone.
#include <array>
#include <charconv>
#include <new>
#include <optional>

#include "image_decoder.hpp"
#include "thumbnail.hpp"
#include "zorvin/fingerprint.hpp"
#include "zorvin/paths.hpp"
#include "zorvin/text.hpp"
#include "zorvin/try.hpp"

namespace zorvin::fingerprint {
namespace {

// The two entry points of one format. Their errors are plain strings; the public functions below
// add the path and wrap them as FingerprintError.
struct ImageFormat {
    detail::DecodeResult (*decode)(const std::filesystem::path&, detail::RowSink&);
    std::expected<ImageDimensions, std::string> (*dimensions)(const std::filesystem::path&);
};

constexpr ImageFormat kJpeg{detail::decode_jpeg, detail::read_jpeg_dimensions};
constexpr ImageFormat kPng{detail::decode_png, detail::read_png_dimensions};
constexpr ImageFormat kBmp{detail::decode_bmp, detail::read_bmp_dimensions};
constexpr ImageFormat kTiff{detail::decode_tiff, detail::read_tiff_dimensions};
constexpr ImageFormat kWebp{detail::decode_webp, detail::read_webp_dimensions};

// Names must be lower case, because format_of lowers the extension before comparing. The count
// must match the list: a larger one would add empty names with null formats.
constexpr std::array<std::pair<std::string_view, const ImageFormat*>, 7> kFormats{{
    {"jpg", &kJpeg},
    {"jpeg", &kJpeg},
    {"png", &kPng},
    {"bmp", &kBmp},
    {"tif", &kTiff},
    {"tiff", &kTiff},
    {"webp", &kWebp},
}};

constexpr char kUnsupportedFormat[] = "the image format could not be determined";
constexpr char kOutOfMemory[] = "out of memory";

// Runs one decoder step; an allocation failure, or anything else a library
// throws, becomes that image's error instead of leaving the module.
template <class Step>
auto catching(Step&& step) -> decltype(step()) {
    // bad_alloc derives from std::exception, so its handler has to come first to give the fixed
    // text.
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kOutOfMemory));
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// Null stands for no extension, one that is not valid UTF-8, or one not in the table. "JPG" and
// "jpg" find the same entry.
const ImageFormat* format_of(const std::filesystem::path& path) {
    const std::optional<std::string> extension = paths::extension(path);
    if (!extension || !text::is_valid_utf8(*extension))
        return nullptr;
    const std::string lowered = text::ascii_lower(*extension);
    for (const auto& [name, format] : kFormats)
        if (name == lowered)
            return format;
    return nullptr;
}

}  // namespace

// Looks at the name only, so true does not promise that the file exists or decodes.
bool is_supported_image_path(const std::filesystem::path& path) {
    return format_of(path) != nullptr;
}

// The thumbnail is the decoder's row sink, so the image is shrunk while it is decoded. If decoding
// fails, the partly filled thumbnail is dropped and no hash is made.
std::expected<std::uint64_t, FingerprintError> perceptual_hash_image(
    const std::filesystem::path& path) {
    const ImageFormat* format = format_of(path);
    if (format == nullptr)
        return std::unexpected(FingerprintError::image_decode(path, kUnsupportedFormat));
    detail::Thumbnail thumbnail;
    if (auto decoded = catching([&] { return format->decode(path, thumbnail); }); !decoded)
        return std::unexpected(FingerprintError::image_decode(path, std::move(decoded).error()));

    const auto grey = thumbnail.grey();
    constexpr std::uint32_t w = detail::Thumbnail::kWidth;
    std::uint64_t hash = 0;
    // Nine columns give eight neighbour pairs a row, and eight rows fill the 64 bits. Row 2,
    // column 3 sets bit 19 when it is brighter than column 4. Equal neighbours leave the bit at 0,
    // so a plain one-colour image hashes to 0. Changing this bit order would make stored hashes
    // incomparable with new ones.
    for (std::uint32_t y = 0; y < detail::Thumbnail::kHeight; ++y)
        for (std::uint32_t x = 0; x + 1 < w; ++x)
            if (grey[y * w + x] > grey[y * w + x + 1])
                hash |= std::uint64_t{1} << (8 * y + x);
    return hash;
}

std::expected<ImageDimensions, FingerprintError> image_dimensions(
    const std::filesystem::path& path) {
    const ImageFormat* format = format_of(path);
    if (format == nullptr)
        return std::unexpected(FingerprintError::image_decode(path, kUnsupportedFormat));
    auto dimensions = catching([&] { return format->dimensions(path); });
    if (!dimensions)
        return std::unexpected(FingerprintError::image_decode(path, std::move(dimensions).error()));
    return *dimensions;
}

// Fills from the right, lowest four bits first, and keeps leading zeros: 0x1f becomes
// "000000000000001f".
std::string format_perceptual_hash(std::uint64_t hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        out[static_cast<std::size_t>(i)] = kDigits[hash & 0xf];
    return out;
}

// Takes 1 to 16 hex digits in either case, so "1F" gives 31. Sixteen digits are exactly 64 bits,
// so the value cannot overflow.
std::optional<std::uint64_t> parse_perceptual_hash(std::string_view text) {
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops quietly at the first non-digit, so the end must be checked too: "0x1f"
    // would otherwise parse as 0.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace zorvin::fingerprint

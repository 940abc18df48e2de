/*
 * Picks an image's decoder from its path's extension alone, by a linear search of a small constant
 * table whose entries pair a decode function with one that reads the dimensions.
 */
#include "image_formats.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::fingerprint::detail {
namespace {

constexpr ImageFormat kJpeg{decode_jpeg, read_jpeg_dimensions};
constexpr ImageFormat kPng{decode_png, read_png_dimensions};
constexpr ImageFormat kBmp{decode_bmp, read_bmp_dimensions};
constexpr ImageFormat kTiff{decode_tiff, read_tiff_dimensions};
constexpr ImageFormat kWebp{decode_webp, read_webp_dimensions};

// Only the path's extension is lower-cased before the comparison, so a name added here must be
// lower case to match. Aliases share one format object, which has static storage, so a returned
// pointer stays valid.
constexpr std::array<std::pair<std::string_view, const ImageFormat*>, 7> kFormats{{
    {"jpg", &kJpeg},
    {"jpeg", &kJpeg},
    {"png", &kPng},
    {"bmp", &kBmp},
    {"tif", &kTiff},
    {"tiff", &kTiff},
    {"webp", &kWebp},
}};

}  // namespace

const ImageFormat* format_of(paths::PathView path) {
    const std::optional<std::string> extension = paths::extension(path);
    if (!extension || !text::is_valid_utf8(*extension))
        return nullptr;
    const std::string lowered = text::ascii_lower(*extension);
    for (const auto& [name, format] : kFormats)
        if (name == lowered)
            return format;
    return nullptr;
}

}  // namespace zorvin::fingerprint::detail

// The decoder an image's extension names, and the guard that keeps whatever
// a decoding library throws inside the image's own error.
#pragma once

#include <exception>
#include <expected>
#include <filesystem>
#include <new>
#include <string>

#include "image_decoder.hpp"
#include "zorvin/base/paths.hpp"

namespace zorvin::fingerprint::detail {

struct ImageFormat {
    DecodeResult (*decode)(const ImageSource&, RowSink&);
    std::expected<ImageDimensions, ImageDecodeError> (*dimensions)(const ImageSource&);
};

// The format of the extension (ASCII letters lower-cased): jpg, jpeg, png,
// bmp, tif, tiff or webp; null for any other, none, or one that is not UTF-8.
const ImageFormat* format_of(paths::PathView path);

// Runs one decoder step; an allocation failure, or anything else a library
// throws, becomes that image's error instead of leaving the module.
template <class Step>
auto catching(Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return std::unexpected(ImageDecodeError::out_of_memory());
    } catch (const std::exception& error) {
        return std::unexpected(ImageDecodeError::thrown(error.what()));
    }
}

}  // namespace zorvin::fingerprint::detail

// WebP through libwebp, decoded straight to a small frame by the library's
// own scaling: a lossy image is then decoded a few rows at a time and never
// whole. A lossless one (and the alpha plane of a lossy one) is kept whole
// inside the library, so those are checked against the memory limit first.
#include <webp/decode.h>

#include <algorithm>
#include <vector>

#include "exif_orientation.hpp"
#include "image_decoder.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fingerprint::detail {
namespace {

// The header lies in the first few dozen bytes; this many leaves room for
// the extended format's chunks before the frame.
constexpr std::size_t kHeaderBytes = 4096;

// The lossy decoder's caches: a few macroblock rows of every plane.
constexpr std::uint64_t kRowBytesPerPixel = 64;

const char* status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK:
            return "ok";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "invalid WebP bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported WebP feature";
        case VP8_STATUS_SUSPENDED:
            return "decoding suspended";
        case VP8_STATUS_USER_ABORT:
            return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "truncated WebP data";
    }
    return "unknown WebP error";
}

std::expected<WebPBitstreamFeatures, ImageDecodeError> features_of(std::string_view bytes) {
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features);
    if (status != VP8_STATUS_OK)
        return std::unexpected(ImageDecodeError::library(status_text(status)));
    return features;
}

}  // namespace

DecodeResult decode_webp(const ImageSource& source, RowSink& sink) {
    const std::string bytes = ZORVIN_TRY(read_file_limited(source));
    const WebPBitstreamFeatures features = ZORVIN_TRY(features_of(bytes));
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    const bool lossless = features.format == 2;
    const std::uint64_t kept_bytes_per_pixel = lossless ? 4 : features.has_alpha ? 1 : 0;
    ZORVIN_TRY_VOID(check_limits(width, height, kRowBytesPerPixel, kept_bytes_per_pixel));

    // Scaled by the library to the least size the sink needs, where the
    // image has that many pixels.
    const ImageDimensions least = sink.least_size(width, height);
    const std::uint32_t out_width = std::min(width, least.width);
    const std::uint32_t out_height = std::min(height, least.height);
    const int channels = features.has_alpha ? 4 : 3;
    const std::size_t row_bytes = std::size_t{out_width} * channels;
    std::vector<std::uint8_t> frame(row_bytes * out_height);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return std::unexpected(ImageDecodeError::webp_version());
    if (out_width != width || out_height != height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(out_width);
        config.options.scaled_height = static_cast<int>(out_height);
    }
    config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = frame.data();
    config.output.u.RGBA.stride = static_cast<int>(row_bytes);
    config.output.u.RGBA.size = frame.size();
    const VP8StatusCode status =
        WebPDecode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return std::unexpected(ImageDecodeError::library(status_text(status)));

    if (const int orientation = webp_orientation(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        orientation != 1)
        sink.orientation(orientation);
    sink.begin(out_width, out_height, channels);
    for (std::uint32_t y = 0; y < out_height; ++y)
        sink.row(y, std::span<const std::uint8_t>(frame.data() + y * row_bytes, row_bytes));
    return {};
}

std::expected<ImageDimensions, ImageDecodeError> read_webp_dimensions(const ImageSource& source) {
    UniqueFile file = ZORVIN_TRY(open_file(source));
    std::string head(kHeaderBytes, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    const WebPBitstreamFeatures features = ZORVIN_TRY(features_of(head));
    return ImageDimensions{static_cast<std::uint32_t>(features.width),
                           static_cast<std::uint32_t>(features.height)};
}

}  // namespace zorvin::fingerprint::detail

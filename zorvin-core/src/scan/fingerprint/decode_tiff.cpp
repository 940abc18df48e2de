// TIFF through libtiff's RGBA interface, which handles every photometric
// interpretation and layout (strips or tiles), read one band of strips or
// tiles at a time so no whole frame is kept; libtiff's own allocations (one
// strip or tile) are capped by the memory limit. Its pixels come with
// premultiplied alpha and are laid over white here.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "image_decoder.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fingerprint::detail {
namespace {

// libtiff's first error message of one open file.
struct Messages {
    std::string error;
};

extern "C" int on_tiff_error(TIFF*, void* user, const char* module, const char* format,
                             va_list args) {
    auto* messages = static_cast<Messages*>(user);
    if (messages->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->error = module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

extern "C" int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using UniqueTiff = std::unique_ptr<TIFF, TiffCloser>;

std::expected<UniqueTiff, ImageDecodeError> open_tiff(const ImageSource& source,
                                                      Messages& messages) {
    zorvin::detail::UniqueFd fd = ZORVIN_TRY(open_image(source));
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return std::unexpected(ImageDecodeError::tiff_options_setup());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kImageLimits.max_bytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, &messages);
    UniqueTiff tiff(TIFFFdOpenExt(fd.get(), source.path.c_str(), "r", options));
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return std::unexpected(messages.error.empty() ? ImageDecodeError::tiff_unopenable()
                                                      : ImageDecodeError::library(messages.error));
    fd.release();  // TIFFClose closes it now; a failed open leaves it to us
    return tiff;
}

std::expected<ImageDimensions, ImageDecodeError> dimensions_of(TIFF* tiff,
                                                               const Messages& messages) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
        return std::unexpected(messages.error.empty() ? ImageDecodeError::tiff_no_dimensions()
                                                      : ImageDecodeError::library(messages.error));
    return ImageDimensions{width, height};
}

ImageDecodeError failure(const Messages& messages) {
    return messages.error.empty() ? ImageDecodeError::tiff_undecodable()
                                  : ImageDecodeError::library(messages.error);
}

struct RgbaImageEnd {
    TIFFRGBAImage* image;
    ~RgbaImageEnd() { TIFFRGBAImageEnd(image); }
};

// Orientations whose first stored row is the bottom one.
bool stored_bottom_up(std::uint16_t orientation) {
    return orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
           orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
}

// What is left of the orientation once libtiff has delivered the rows top
// first: it mirrors them across and flips them over itself where the tag asks
// for it, but never swaps rows for columns, so a turned image still needs a
// transpose (5) or a transverse (7).
int orientation_left(std::uint16_t orientation) {
    switch (orientation) {
        case ORIENTATION_LEFTTOP:
        case ORIENTATION_RIGHTBOT:
            return 5;
        case ORIENTATION_RIGHTTOP:
        case ORIENTATION_LEFTBOT:
            return 7;
        default:
            return 1;
    }
}

// Rows per read: one strip or one row of tiles, so each is decoded once,
// fewer when such a band would exceed the memory limit.
std::uint32_t band_rows(TIFF* tiff, const ImageDimensions& size) {
    std::uint32_t rows = 0;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    const std::uint64_t affordable =
        std::max<std::uint64_t>(1, kImageLimits.max_bytes / 4 / size.width);
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(rows, 1, std::min<std::uint64_t>(size.height, affordable)));
}

// A premultiplied sample laid over white.
std::uint8_t over_white(std::uint32_t premultiplied, std::uint32_t clear) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, premultiplied + clear));
}

}  // namespace

DecodeResult decode_tiff(const ImageSource& source, RowSink& sink) {
    Messages messages;
    const UniqueTiff tiff = ZORVIN_TRY(open_tiff(source, messages));
    const ImageDimensions size = ZORVIN_TRY(dimensions_of(tiff.get(), messages));
    ZORVIN_TRY_VOID(check_limits(size.width, size.height, 4 + 3, 0));

    char why[1024] = "";
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageOK(tiff.get(), why) || !TIFFRGBAImageBegin(&image, tiff.get(), 1, why))
        return std::unexpected(why[0] != '\0' ? ImageDecodeError::library(why) : failure(messages));
    const RgbaImageEnd end_image(&image);
    image.req_orientation = ORIENTATION_TOPLEFT;
    const bool flipped = stored_bottom_up(image.orientation);
    const std::uint32_t band = band_rows(tiff.get(), size);

    std::vector<std::uint32_t> raster(std::size_t{size.width} * band);
    std::vector<std::uint8_t> line(std::size_t{size.width} * 3);
    if (const int left = orientation_left(image.orientation); left != 1)
        sink.orientation(left);
    sink.begin(size.width, size.height, 3);
    for (std::uint32_t top = 0; top < size.height; top += band) {
        const std::uint32_t rows = std::min(band, size.height - top);
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        // A failed strip or tile can still leave a "successful" read behind.
        if (!TIFFRGBAImageGet(&image, raster.data(), size.width, rows) || !messages.error.empty())
            return std::unexpected(failure(messages));
        for (std::uint32_t j = 0; j < rows; ++j) {
            const std::uint32_t* pixel = raster.data() + std::size_t{j} * size.width;
            for (std::uint32_t x = 0; x < size.width; ++x, ++pixel) {
                const std::uint32_t clear = 255 - TIFFGetA(*pixel);
                line[3 * x] = over_white(TIFFGetR(*pixel), clear);
                line[3 * x + 1] = over_white(TIFFGetG(*pixel), clear);
                line[3 * x + 2] = over_white(TIFFGetB(*pixel), clear);
            }
            // A bottom-up band arrives flipped within itself: its last row is
            // the first stored one.
            sink.row(flipped ? size.height - top - rows + j : top + j, line);
        }
    }
    return {};
}

std::expected<ImageDimensions, ImageDecodeError> read_tiff_dimensions(const ImageSource& source) {
    Messages messages;
    const UniqueTiff tiff = ZORVIN_TRY(open_tiff(source, messages));
    return dimensions_of(tiff.get(), messages);
}

}  // namespace zorvin::fingerprint::detail

// TIFF through libtiff's RGBA interface, which handles every photometric
// interpretation and layout (strips or tiles). It fills a whole frame, so the
// frame is checked against the memory limit first; libtiff's own allocations
// are capped by the same limit.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "image_decoder.hpp"
#include "zorvin/try.hpp"

namespace zorvin::fingerprint::detail {
namespace {

// libtiff's first error message of one open file.
struct Messages {
    // Empty doubles as "no error so far", which decode_tiff tests even after a read that reported
    // success.
    std::string error;
};

// Keeps only the first message and cuts its text to fit the 512-byte buffer. The module name may
// be null. A nonzero return tells libtiff the message is handled, so its global handler is not
// called as well.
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

// Drops warnings; the nonzero return keeps them from libtiff's global handler too.
extern "C" int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// unique_ptr calls its deleter only for a non-null pointer, so TIFFClose never sees a failed open.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using UniqueTiff = std::unique_ptr<TIFF, TiffCloser>;

// The returned handle keeps a pointer to messages, so messages must outlive it. Both callers
// declare messages first, which makes it the last to be destroyed.
std::expected<UniqueTiff, std::string> open_tiff(const std::filesystem::path& path,
                                                 Messages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return std::unexpected(std::string("cannot create TIFF options"));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kImageLimits.max_bytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, &messages);
    UniqueTiff tiff(TIFFOpenExt(path.c_str(), "r", options));
    // libtiff copies the settings while opening, so the options can go at once, whether or not the
    // open worked.
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return std::unexpected(messages.error.empty() ? "cannot open TIFF file" : messages.error);
    return tiff;
}

// A newly opened handle stands on its first directory, so a file with several pages is measured by
// the first.
std::expected<ImageDimensions, std::string> dimensions_of(TIFF* tiff, const Messages& messages) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
        return std::unexpected(messages.error.empty() ? "TIFF image without dimensions"
                                                      : messages.error);
    return ImageDimensions{width, height};
}

}  // namespace

DecodeResult decode_tiff(const std::filesystem::path& path, RowSink& sink) {
    Messages messages;
    const UniqueTiff tiff = ZORVIN_TRY(open_tiff(path, messages));
    const ImageDimensions size = ZORVIN_TRY(dimensions_of(tiff.get(), messages));
    // Must come before the frame is allocated: at 4 bytes a pixel, 10,000 x 10,000 pixels already
    // take 400,000,000 bytes.
    ZORVIN_TRY_VOID(check_limits(size.width, size.height, 4, 4));

    // Widened before multiplying, since a 32-bit product could wrap: 65,536 x 65,536 would give 0.
    std::vector<std::uint32_t> frame(std::size_t{size.width} * size.height);
    // The top-left orientation puts the image's top row first in the frame, matching the y passed
    // to the sink. The final 1 makes libtiff stop at the first error.
    if (!TIFFReadRGBAImageOriented(tiff.get(), size.width, size.height, frame.data(),
                                   ORIENTATION_TOPLEFT, 1))
        return std::unexpected(messages.error.empty() ? "cannot decode TIFF image"
                                                      : messages.error);
    // A failed strip or tile can still leave a "successful" read behind.
    if (!messages.error.empty())
        return std::unexpected(messages.error);

    sink.begin(size.width, size.height, 3);
    std::vector<std::uint8_t> line(std::size_t{size.width} * 3);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        const std::uint32_t* pixel = frame.data() + std::size_t{y} * size.width;
        for (std::uint32_t x = 0; x < size.width; ++x, ++pixel) {
            // The macros pick channels out of the packed word by value, so 0xFF332211 gives 0x11,
            // 0x22, 0x33 on any byte order. The alpha byte is left out, hence three channels in
            // begin.
            line[3 * x] = static_cast<std::uint8_t>(TIFFGetR(*pixel));
            line[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(*pixel));
            line[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(*pixel));
        }
        sink.row(y, line);
    }
    return {};
}

std::expected<ImageDimensions, std::string> read_tiff_dimensions(
    const std::filesystem::path& path) {
    Messages messages;
    const UniqueTiff tiff = ZORVIN_TRY(open_tiff(path, messages));
    return dimensions_of(tiff.get(), messages);
}

}  // namespace zorvin::fingerprint::detail

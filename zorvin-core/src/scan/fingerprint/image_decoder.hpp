// What every image decoder of the fingerprint module shares: the limits that
// keep a hostile or broken file from costing gigabytes, and the row sink that
// decoded pixels stream into, so most formats never hold a whole frame.
//
// Only an interlaced PNG, a lossless WebP and a lossy WebP's alpha plane are
// held whole (inside the library), and their frame is checked against the
// limits first. JPEG and lossy WebP decode straight at the sink's least size,
// TIFF one band of strips or tiles at a time, PNG and BMP row by row. PNG
// reads the palette and transparency besides the image data, skips every
// other chunk unread and caps a chunk at 1 MiB, as libpng sizes a chunk's
// buffer by its length field alone.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/unique_fd.hpp"
#include "image_decode_error.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint::detail {

// An image over either limit is refused before its pixels are decoded.
struct ImageLimits {
    // Bounds decoding time: about 16 K x 16 K.
    std::uint64_t max_pixels = std::uint64_t{1} << 28;
    // Bounds any one buffer a decoder asks for: a row, a frame or the file.
    std::uint64_t max_bytes = std::uint64_t{256} << 20;
};

inline constexpr ImageLimits kImageLimits{};

// Why a decode failed.
using DecodeResult = std::expected<void, ImageDecodeError>;

// Checks an image's size against the limits before anything is allocated for
// it. `frame_bytes_per_pixel` is 0 for a decoder that streams rows and the
// size of one pixel for a decoder that needs the whole frame at once.
DecodeResult check_limits(std::uint64_t width, std::uint64_t height,
                          std::uint64_t row_bytes_per_pixel, std::uint64_t frame_bytes_per_pixel);

// Receives decoded rows: `channels` bytes per pixel, 1 (grey), 2 (grey and
// alpha), 3 (RGB) or 4 (RGBA); alpha is straight, not premultiplied. Rows may
// come in any order, each exactly once.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // Asked, with the image's full size, by a decoder that can decode at a
    // reduced scale (JPEG, WebP), before begin: the least width and height
    // the sink needs. JPEG then delivers at least that much, WebP exactly that
    // much, each never more than the full size.
    virtual ImageDimensions least_size(std::uint32_t width, std::uint32_t height) {
        return {width, height};
    }
    // Told, at most once and before begin, the EXIF orientation (2
    // to 8) the file records for its stored pixels; never told means 1.
    virtual void orientation(int /*value*/) {}
    virtual void begin(std::uint32_t width, std::uint32_t height, int channels) = 0;
    virtual void row(std::uint32_t y, std::span<const std::uint8_t> pixels) = 0;
};

// Runs `steps`, out of which a C decoder's error callback may longjmp back
// through `jump`; false then. The setjmp has a frame of its own, so the jump
// leaves only C frames and the trivially destructible locals of `steps`, and
// skips no destructor.
template <class Steps>
[[gnu::noinline]] bool run_guarded(std::jmp_buf& jump, Steps& steps) {
    if (setjmp(jump))
        return false;
    steps();
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Where a decoder reads: the file at `path`, or, when `fd` is open, that
// descriptor, which the caller opened and checked itself; the decoder then
// reads its own duplicate from the start, and `path` only names the image.
struct ImageSource {
    ImageSource(const std::filesystem::path& file)
        : path(file) {}  // NOLINT: a path reads as a source
    ImageSource(const std::filesystem::path& file, int open_fd) : path(file), fd(open_fd) {}
    std::filesystem::path path;
    int fd = -1;
};

// Opens for reading as the content hashes do (open_regular): a symbolic link
// or a named pipe put in a listed file's place since the walk is that
// file's error, at once, never followed or waited on. The error is
// Unreadable: the system's description of why not, or "not a regular file".
// A source with a descriptor gives a duplicate of it, positioned at the
// start.
std::expected<zorvin::detail::UniqueFd, ImageDecodeError> open_image(const ImageSource& source);

// open_image as a stdio stream, for the libraries that read through one.
std::expected<UniqueFile, ImageDecodeError> open_file(const ImageSource& source);

// The whole file, refused when larger than the memory limit.
std::expected<std::string, ImageDecodeError> read_file_limited(const ImageSource& source);

// One decoder per format. decode_* streams the image into the sink and tells
// it the EXIF orientation where the format carries one (JPEG from its first
// kExifHeadBytes, PNG's eXIf chunk, WebP's EXIF chunk, TIFF's own tag as far
// as libtiff has not applied it); read_*_dimensions reads the header only.
DecodeResult decode_jpeg(const ImageSource& source, RowSink& sink);
DecodeResult decode_png(const ImageSource& source, RowSink& sink);
DecodeResult decode_webp(const ImageSource& source, RowSink& sink);
DecodeResult decode_tiff(const ImageSource& source, RowSink& sink);
DecodeResult decode_bmp(const ImageSource& source, RowSink& sink);

std::expected<ImageDimensions, ImageDecodeError> read_jpeg_dimensions(const ImageSource& source);
std::expected<ImageDimensions, ImageDecodeError> read_png_dimensions(const ImageSource& source);
std::expected<ImageDimensions, ImageDecodeError> read_webp_dimensions(const ImageSource& source);
std::expected<ImageDimensions, ImageDecodeError> read_tiff_dimensions(const ImageSource& source);
std::expected<ImageDimensions, ImageDecodeError> read_bmp_dimensions(const ImageSource& source);

}  // namespace zorvin::fingerprint::detail

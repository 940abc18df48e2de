/*
 * Checks image sizes against the shared limits and opens image input for the decoders. The opening
 * functions build on each other: read_file_limited reads through the stream of open_file, which
 * wraps the descriptor from open_image. A failure at one level is passed up as an
 * ImageDecodeError, and each handle is closed by its owner on the way out.
 */
#include "image_decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "scan/fingerprint/content_hash.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fingerprint::detail {

DecodeResult check_limits(std::uint64_t width, std::uint64_t height,
                          std::uint64_t row_bytes_per_pixel, std::uint64_t frame_bytes_per_pixel) {
    if (width == 0 || height == 0)
        return std::unexpected(ImageDecodeError::no_pixels(width, height));
    // Each factor is at most 2^32, so width * height cannot overflow; the
    // byte products are checked by division instead.
    if (width * height > kImageLimits.max_pixels)
        return std::unexpected(ImageDecodeError::too_many_pixels(width, height));
    // Dividing the limit gives the same answer as multiplying, without overflow: at 4 bytes per
    // pixel, 2^28 / 4 allows a width of up to 67,108,864.
    const std::uint64_t max_bytes = kImageLimits.max_bytes;
    if (row_bytes_per_pixel > 0 && width > max_bytes / row_bytes_per_pixel)
        return std::unexpected(ImageDecodeError::row_too_large(width, height));
    if (frame_bytes_per_pixel > 0 && width * height > max_bytes / frame_bytes_per_pixel)
        return std::unexpected(ImageDecodeError::frame_too_large(width, height));
    return {};
}

// The descriptor stays non-blocking, which reads of a regular file ignore.
std::expected<zorvin::detail::UniqueFd, ImageDecodeError> open_image(const ImageSource& source) {
    if (source.fd >= 0) {
        // The duplicate can be closed independently, but shares its file offset with the original,
        // so the rewind moves the caller's position too.
        zorvin::detail::UniqueFd copy(::fcntl(source.fd, F_DUPFD_CLOEXEC, 0));
        if (!copy.valid() || ::lseek(copy.get(), 0, SEEK_SET) != 0)
            return std::unexpected(ImageDecodeError::unreadable(os_error::describe(errno)));
        return copy;
    }
    auto fd = open_regular(source.path);
    if (!fd)
        return std::unexpected(ImageDecodeError::unreadable(fd.error().error()));
    return std::move(*fd);
}

std::expected<UniqueFile, ImageDecodeError> open_file(const ImageSource& source) {
    zorvin::detail::UniqueFd fd = ZORVIN_TRY(open_image(source));
    // Until fdopen succeeds, fd still owns the descriptor and closes it on the error return.
    UniqueFile file(::fdopen(fd.get(), "rb"));
    if (!file)
        return std::unexpected(ImageDecodeError::unreadable(os_error::describe(errno)));
    fd.release();  // the stream closes it now
    return file;
}

std::expected<std::string, ImageDecodeError> read_file_limited(const ImageSource& source) {
    UniqueFile file = ZORVIN_TRY(open_file(source));
    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) != 0)
        return std::unexpected(ImageDecodeError::unreadable(os_error::describe(errno)));
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > kImageLimits.max_bytes)
        return std::unexpected(ImageDecodeError::file_too_large(st.st_size));
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get()))
        return std::unexpected(ImageDecodeError::unreadable(os_error::describe(errno)));
    // A file that shrank after fstat gives fewer bytes, so the zero-filled tail is cut off; bytes
    // added since then are not read.
    bytes.resize(got);
    return bytes;
}

}  // namespace zorvin::fingerprint::detail

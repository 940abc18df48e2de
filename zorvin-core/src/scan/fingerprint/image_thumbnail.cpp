// The thumbnail a person looks at: decoded, fitted, turned upright and
// encoded as PNG once.
#include <png.h>

#include <csetjmp>
#include <vector>

#include "fit_sink.hpp"
#include "image_formats.hpp"
#include "zorvin/base/try.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint {
namespace {

// libpng holds this object's address for its error and write callbacks, so the object must stay
// where it was built; deleting the copies rules out moves too.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string out;
    std::jmp_buf jump;
    std::string error;

    PngWriter() {
        // If this fails, info stays null as well, so testing info alone covers both allocations.
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
        if (png != nullptr)
            info = png_create_info_struct(png);
    }
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // libpng requires that an error handler not return, hence the jump; the message is stored
    // first so that it is still there after it.
    static void on_error(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
        self->error = message;
        std::longjmp(self->jump, 1);
    }
    static void on_warning(png_structp, png_const_charp) {}
    static void on_write(png_structp png, png_bytep data, png_size_t size) {
        static_cast<PngWriter*>(png_get_io_ptr(png))
            ->out.append(reinterpret_cast<char*>(data), size);
    }
    static void on_flush(png_structp) {}
};

std::expected<std::string, detail::ImageDecodeError> encode_png(const detail::RgbImage& image) {
    PngWriter writer;
    if (writer.info == nullptr)
        return std::unexpected(detail::ImageDecodeError::png_encoder_setup());
    // Kept outside the steps, like the writer, because a longjmp runs no destructors for the
    // frames it leaves.
    std::vector<png_bytep> rows(image.size.height);
    // Rows are packed at three bytes a pixel without padding: at width 10, row 2 starts at byte
    // 60. The cast only suits libpng's signature; writing leaves the pixels unchanged.
    for (std::uint32_t y = 0; y < image.size.height; ++y)
        rows[y] = const_cast<png_bytep>(image.rgb.data() + std::size_t{y} * image.size.width * 3);
    auto steps = [&] {
        png_set_write_fn(writer.png, &writer, PngWriter::on_write, PngWriter::on_flush);
        png_set_IHDR(writer.png, writer.info, image.size.width, image.size.height, 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // A picture made once per session and read from memory: speed over size.
        png_set_compression_level(writer.png, 1);
        // Naming one filter spares libpng from trying several on each row.
        png_set_filter(writer.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_rows(writer.png, writer.info, rows.data());
        // Takes the header and row pointers from info, so both must be set before this call.
        png_write_png(writer.png, writer.info, PNG_TRANSFORM_IDENTITY, nullptr);
    };
    if (!detail::run_guarded(writer.jump, steps))
        return std::unexpected(detail::ImageDecodeError::library(writer.error));
    // A member is not moved implicitly on return; without the move the whole PNG would be copied.
    return std::move(writer.out);
}

std::expected<ImageThumbnail, detail::ImageDecodeError> make_thumbnail(
    const detail::ImageFormat& format, const std::filesystem::path& path, int fd) {
    detail::FitSink fit(kThumbnailBox);
    ZORVIN_TRY_VOID(format.decode(detail::ImageSource(path, fd), fit));
    // Read only after the decode, which is what fills the sink.
    const int orientation = fit.recorded_orientation();
    const detail::RgbImage seen =
        detail::oriented(detail::RgbImage{fit.size(), fit.rgb()}, orientation);
    // Both sizes are given after orientation, so their widths and heights refer to the same axes.
    return ImageThumbnail{
        .png = ZORVIN_TRY(encode_png(seen)),
        .size = seen.size,
        .source_size = detail::oriented_size(fit.source_size(), orientation),
    };
}

}  // namespace

// An unsupported extension, a decoder's error and a thrown standard exception all come back as an
// image_decode error that carries the path.
std::expected<ImageThumbnail, FingerprintError> image_thumbnail(const std::filesystem::path& path,
                                                                int fd) {
    const detail::ImageFormat* format = detail::format_of(path);
    if (format == nullptr)
        return std::unexpected(FingerprintError::image_decode(
            path, detail::ImageDecodeError::unsupported_format().message()));
    auto thumbnail = detail::catching([&] { return make_thumbnail(*format, path, fd); });
    if (!thumbnail)
        return std::unexpected(FingerprintError::image_decode(path, thumbnail.error().message()));
    return std::move(*thumbnail);
}

}  // namespace zorvin::fingerprint

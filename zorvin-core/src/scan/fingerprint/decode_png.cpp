// PNG through libpng, transformed to 8-bit grey or RGB with or without
// alpha (palettes and transparency expanded, 16-bit samples reduced). Errors
// jump back to `run_guarded`.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "exif_orientation.hpp"
#include "image_decoder.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fingerprint::detail {
namespace {

struct ErrorState {
    std::string message;
};

extern "C" void on_png_error(png_structp png, png_const_charp message) {
    static_cast<ErrorState*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

// The known chunks that carry nothing the fingerprint reads.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0"
    "sRGB\0tEXt\0tIME\0zTXt\0";
constexpr int kSkippedChunkCount = 16;
constexpr png_byte kExifChunk[] = "eXIf";
constexpr png_uint_32 kMaxAncillaryChunks = 64;
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{1} << 20;

class PngReader {
  public:
    explicit PngReader(std::FILE* file)
        : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, on_png_error,
                                      on_png_warning)) {
        if (png_ == nullptr)
            return;
        info_ = png_create_info_struct(png_);
        if (info_ == nullptr)
            return;
        // libpng sizes its own row buffers by the stored format, up to 8
        // bytes a pixel, before we see the header.
        png_set_user_limits(png_, static_cast<png_uint_32>(kImageLimits.max_bytes / 8),
                            static_cast<png_uint_32>(kImageLimits.max_pixels));
        // Ancillary chunks are not needed for the fingerprint, and libpng
        // sizes the buffer of a text chunk by its length field alone: skip
        // them unread. What is kept (palette, transparency, the EXIF block
        // for the orientation, at most kMaxChunkBytes) is small.
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                    kSkippedChunkCount);
        // libpng's own eXIf reader sizes its buffer by the chunk's length
        // field alone; read as an unknown chunk, it is held to the chunk limit
        // below and only its orientation is kept.
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS, kExifChunk, 1);
        png_set_read_user_chunk_fn(png_, &orientation_, &PngReader::note_orientation);
        png_set_chunk_cache_max(png_, kMaxAncillaryChunks);
        png_set_chunk_malloc_max(png_, kMaxChunkBytes);
        png_init_io(png_, file);
    }
    ~PngReader() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    template <class Steps>
    DecodeResult run(Steps&& steps) {
        if (png_ == nullptr || info_ == nullptr)
            return std::unexpected(ImageDecodeError::png_reader_setup());
        if (!run_guarded(png_jmpbuf(png_), steps))
            return std::unexpected(ImageDecodeError::library(errors_.message));
        return {};
    }

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }
    // The EXIF orientation an eXIf chunk before the image data gave, else 1.
    int orientation() const { return orientation_; }

  private:
    static int note_orientation(png_structp png, png_unknown_chunkp chunk) {
        if (std::memcmp(chunk->name, kExifChunk, 4) == 0 && chunk->data != nullptr)
            *static_cast<int*>(png_get_user_chunk_ptr(png)) =
                exif_orientation(std::span(chunk->data, chunk->size));
        return 1;  // every chunk that reaches here is handled: kept nowhere
    }

    int orientation_ = 1;
    ErrorState errors_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

DecodeResult decode_png(const ImageSource& source, RowSink& sink) {
    UniqueFile file = ZORVIN_TRY(open_file(source));
    PngReader reader(file.get());
    png_structp png = reader.png();
    png_infop info = reader.info();
    ZORVIN_TRY_VOID(reader.run([&] { png_read_info(png, info); }));
    if (reader.orientation() != 1)
        sink.orientation(reader.orientation());
    const std::uint32_t width = png_get_image_width(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    // An interlaced image arrives in passes over the whole frame, so only it
    // needs the frame (and a pointer per row) in memory. libpng's own rows
    // hold up to 8 bytes a pixel.
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    ZORVIN_TRY_VOID(check_limits(width, height, 8 + 4, interlaced ? 4 + sizeof(png_bytep) : 0));

    int passes = 1;
    ZORVIN_TRY_VOID(reader.run([&] {
        png_set_expand(png);
        png_set_strip_16(png);
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
    }));
    const int channels = png_get_channels(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    sink.begin(width, height, channels);

    if (passes == 1) {
        std::vector<png_byte> line(row_bytes);
        for (std::uint32_t y = 0; y < height; ++y) {
            ZORVIN_TRY_VOID(reader.run([&] { png_read_row(png, line.data(), nullptr); }));
            sink.row(y, line);
        }
    } else {
        std::vector<png_byte> frame(row_bytes * height);
        std::vector<png_bytep> rows(height);
        for (std::uint32_t y = 0; y < height; ++y)
            rows[y] = frame.data() + y * row_bytes;
        ZORVIN_TRY_VOID(reader.run([&] { png_read_image(png, rows.data()); }));
        for (std::uint32_t y = 0; y < height; ++y)
            sink.row(y, std::span<const std::uint8_t>(rows[y], row_bytes));
    }
    return reader.run([&] { png_read_end(png, nullptr); });
}

std::expected<ImageDimensions, ImageDecodeError> read_png_dimensions(const ImageSource& source) {
    UniqueFile file = ZORVIN_TRY(open_file(source));
    PngReader reader(file.get());
    ZORVIN_TRY_VOID(reader.run([&] { png_read_info(reader.png(), reader.info()); }));
    return ImageDimensions{png_get_image_width(reader.png(), reader.info()),
                           png_get_image_height(reader.png(), reader.info())};
}

}  // namespace zorvin::fingerprint::detail

// JPEG through libjpeg-turbo. The library reports errors by calling back; the
// callback jumps back to `run_guarded`, whose caller then destroys the decoder.
#include <csetjmp>

// jpeglib.h needs FILE and size_t declared, and jerror.h needs jpeglib.h.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "exif_orientation.hpp"
#include "image_decoder.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fingerprint::detail {
namespace {

// Decodes a JPEG row by row into a sink, or reads just its stored dimensions. Each decoding call
// into the library goes through the run method of a decoder object, which turns a jump out of an
// error callback into an ordinary error result carrying the saved message. A decode first looks up
// the EXIF orientation by positioned reads, then reads the header, picks colour space and scale,
// starts decompression and pulls one scanline at a time. That order matters, because the output
// size exists only once decompression has started.
struct ErrorManager {
    // Must stay the first member: the error callback gets a pointer to this base and casts it back
    // to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void on_jpeg_error(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    // The library requires error_exit not to return. The jump target is valid only while
    // run_guarded is active, so calls that can fail belong inside it.
    std::longjmp(errors->jump, 1);
}

// Warnings (corrupt but decodable data) are not shown anywhere, except that a
// file ending early fails: the library would fill the rest with grey and the
// fingerprint would describe an image that is not there.
extern "C" void on_jpeg_message(j_common_ptr) {}

extern "C" void on_jpeg_emit(j_common_ptr info, int level) {
    // Level -1 marks a warning; zero and above are trace messages.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        on_jpeg_error(info);
}

// The largest DCT scaling (1/2, 1/4, 1/8) that still leaves the sink the
// least size it asked for: it skips most of the inverse transform.
unsigned scale_denominator(JDIMENSION width, JDIMENSION height, ImageDimensions least) {
    // For 4000x3000 and a least size of 500x400, 1/2 and 1/4 pass, but 3000 / 8 = 375 is under
    // 400, so the result is 4.
    unsigned denominator = 1;
    while (denominator < 8 && width / (denominator * 2) >= least.width &&
           height / (denominator * 2) >= least.height)
        denominator *= 2;
    return denominator;
}

// Adobe writes CMYK inverted (0 = full ink); others store it plainly.
void cmyk_to_rgb(const JSAMPLE* cmyk, JSAMPLE* rgb, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            // Both forms end up as 255 for no ink. A stored 200 with a k of 204, inverted, gives
            // 200 * 204 / 255 = 160.
            const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<JSAMPLE>(ink * k / 255);
        }
    }
}

}  // namespace

namespace {

// Fills `into` from offset `from` of the file open on `fd` without moving its
// offset; the bytes read, fewer at the file's end.
std::expected<std::size_t, ImageDecodeError> read_at(int fd, std::span<std::uint8_t> into,
                                                     std::size_t from) {
    std::size_t got = 0;
    // pread may return less than asked before the end of the file, so only a zero return ends the
    // loop early.
    while (got < into.size()) {
        const ssize_t n =
            ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(ImageDecodeError::unreadable(os_error::describe(errno)));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

std::expected<int, ImageDecodeError> jpeg_file_orientation(int fd) {
    std::array<std::uint8_t, kExifFirstHeadBytes> first;
    const std::size_t got = ZORVIN_TRY(read_at(fd, first, 0));
    // An empty result means the first block did not settle the question, and a larger head is
    // needed.
    if (const auto orientation = jpeg_orientation_within(std::span(first.data(), got)))
        return *orientation;
    // The file ended inside the first block, so there is nothing more to fetch.
    if (got < first.size())
        return jpeg_orientation(std::span(first.data(), got));
    std::vector<std::uint8_t> head(kExifHeadBytes);
    std::copy(first.begin(), first.end(), head.begin());
    // Continues right after the bytes already copied, so the first block is not read twice.
    const std::size_t more =
        ZORVIN_TRY(read_at(fd, std::span(head).subspan(first.size()), first.size()));
    return jpeg_orientation(std::span(head.data(), first.size() + more));
}

namespace {

class Decompressor {
  public:
    explicit Decompressor(std::FILE* file) {
        // Fills in every default handler, so the overrides have to come after it.
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = on_jpeg_error;
        errors_.base.output_message = on_jpeg_message;
        errors_.base.emit_message = on_jpeg_emit;
        // Creation clears the struct but keeps err, which is why err is set beforehand. It also
        // builds info_.mem, used below.
        auto create = [&] { jpeg_create_decompress(&info_); };
        if (!run_guarded(errors_.jump, create)) {
            failed_ = true;
            return;
        }
        created_ = true;
        info_.mem->max_memory_to_use = static_cast<long>(kImageLimits.max_bytes);
        jpeg_stdio_src(&info_, file);
    }
    ~Decompressor() {
        if (created_)
            jpeg_destroy_decompress(&info_);
    }
    // info_.err points into this same object, so a copy would report into the original and destroy
    // the library's state twice.
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // A jump skips the rest of the steps without running destructors, so they should create no
    // objects that need one. A failure in the constructor surfaces here too.
    template <class Steps>
    DecodeResult run(Steps&& steps) {
        if (failed_ || !run_guarded(errors_.jump, steps))
            return std::unexpected(ImageDecodeError::library(errors_.message));
        return {};
    }

    jpeg_decompress_struct& info() { return info_; }

  private:
    ErrorManager errors_{};
    jpeg_decompress_struct info_{};
    bool created_ = false;
    bool failed_ = false;
};

}  // namespace

DecodeResult decode_jpeg(const ImageSource& source, RowSink& sink) {
    UniqueFile file = ZORVIN_TRY(open_file(source));
    if (const int orientation = ZORVIN_TRY(jpeg_file_orientation(::fileno(file.get())));
        orientation != 1)
        sink.orientation(orientation);
    // Declared after the file, so it is destroyed before the file closes.
    Decompressor decoder(file.get());
    jpeg_decompress_struct& info = decoder.info();
    ZORVIN_TRY_VOID(decoder.run([&] { jpeg_read_header(&info, TRUE); }));
    // The library converts YCCK to CMYK but neither to RGB, so that last step is done here per
    // row.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                           : cmyk                                 ? JCS_CMYK
                                                                  : JCS_RGB;
    // Comes before jpeg_start_decompress, which allocates the working buffers.
    ZORVIN_TRY_VOID(check_limits(info.image_width, info.image_height, 4, 0));
    info.scale_num = 1;
    info.scale_denom = scale_denominator(info.image_width, info.image_height,
                                         sink.least_size(info.image_width, info.image_height));

    // Both rows live in the library's image pool and are released with it, so no error path has to
    // free them.
    JSAMPARRAY line = nullptr;
    JSAMPARRAY rgb_line = nullptr;
    ZORVIN_TRY_VOID(decoder.run([&] {
        jpeg_start_decompress(&info);
        const JDIMENSION stride = info.output_width * info.output_components;
        line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, stride,
                                         1);
        if (cmyk)
            rgb_line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                 info.output_width * 3, 1);
    }));
    const int channels = cmyk ? 3 : info.output_components;
    sink.begin(info.output_width, info.output_height, channels);
    const std::size_t row_bytes = std::size_t{info.output_width} * channels;
    while (info.output_scanline < info.output_height) {
        // Taken before the read, which advances output_scanline.
        const JDIMENSION y = info.output_scanline;
        // Only the library call is guarded; the sink runs outside it, so no jump can cut through
        // its code.
        ZORVIN_TRY_VOID(decoder.run([&] { jpeg_read_scanlines(&info, line, 1); }));
        if (cmyk)
            cmyk_to_rgb(line[0], rgb_line[0], info.output_width, info.saw_Adobe_marker);
        sink.row(y, std::span<const std::uint8_t>(cmyk ? rgb_line[0] : line[0], row_bytes));
    }
    // Can still fail after every row has reached the sink, so the rows count only if this
    // succeeds.
    return decoder.run([&] { jpeg_finish_decompress(&info); });
}

std::expected<ImageDimensions, ImageDecodeError> read_jpeg_dimensions(const ImageSource& source) {
    UniqueFile file = ZORVIN_TRY(open_file(source));
    Decompressor decoder(file.get());
    jpeg_decompress_struct& info = decoder.info();
    ZORVIN_TRY_VOID(decoder.run([&] { jpeg_read_header(&info, TRUE); }));
    return ImageDimensions{info.image_width, info.image_height};
}

}  // namespace zorvin::fingerprint::detail

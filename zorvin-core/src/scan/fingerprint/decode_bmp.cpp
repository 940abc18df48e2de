// Our own BMP reader (no Debian library does BMP alone): the Windows headers
// of 40 to 124 bytes and the OS/2 one of 12, palettes of 1, 4 and 8 bits,
// 16 and 32 bits with or without bit masks (an alpha mask among them gives
// straight alpha), 24 bits; rows bottom-up or top-down, streamed one at a
// time. Run-length compressed files are refused.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <vector>

#include "image_decoder.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::fingerprint::detail {
namespace {

// The compression values accepted when pixels are wanted; read_header refuses the others, but only
// after the early return for dimensions.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kCoreHeaderBytes = 12;

// Both readers assemble little-endian values byte by byte, so the host's byte order and the
// alignment of `p` do not matter.
std::uint32_t u16_at(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}
std::uint32_t u32_at(const std::uint8_t* p) {
    // The top byte is widened first: shifted as a plain int, a value of 0x80 or more would run
    // into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// One colour channel held under a bit mask, scaled to 0..255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    // The mask 0x03e0 gives shift 5 and max 31. A zero mask keeps the defaults, since its trailing
    // zeros would give a shift of 32, which is undefined for a 32-bit value.
    static Channel of(std::uint32_t mask) {
        if (mask == 0)
            return {};
        const int shift = std::countr_zero(mask);
        return {mask, shift, mask >> shift};
    }
    std::uint8_t read(std::uint32_t pixel) const {
        // A channel without a mask reads as 0, which also keeps the division below from dividing
        // by zero.
        if (max == 0)
            return 0;
        // Division rounds down: under the mask 0x7c00, a stored 16 of at most 31 becomes 16 * 255
        // / 31 = 131.
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    }
};

struct Header {
    std::uint32_t data_offset = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool top_down = false;
    std::uint32_t bits = 0;
    std::uint32_t compression = kRgb;
    std::array<Channel, 3> channels;                   // red, green, blue
    Channel alpha;                                     // mask 0: opaque
    std::vector<std::array<std::uint8_t, 3>> palette;  // RGB
};

// A read error and an early end both come back as truncation, with `what` naming the part being
// read.
std::expected<void, ImageDecodeError> read_exactly(std::FILE* file, std::uint8_t* out,
                                                   std::size_t n, const char* what) {
    if (std::fread(out, 1, n, file) != n)
        return std::unexpected(ImageDecodeError::bmp_truncated(what));
    return {};
}

// Reads the headers and, unless `dimensions_only`, the masks and palette,
// leaving the file anywhere.
std::expected<Header, ImageDecodeError> read_header(std::FILE* file, bool dimensions_only) {
    // Room for the file header and the largest info header accepted, so the size check below must
    // come before the second read.
    std::array<std::uint8_t, kFileHeaderBytes + 124> bytes{};
    // The four extra bytes are the info header's own size field, which decides how much more to
    // read.
    ZORVIN_TRY_VOID(read_exactly(file, bytes.data(), kFileHeaderBytes + 4, "header"));
    if (bytes[0] != 'B' || bytes[1] != 'M')
        return std::unexpected(ImageDecodeError::not_bmp());
    Header h;
    h.data_offset = u32_at(&bytes[10]);
    const std::uint32_t info_size = u32_at(&bytes[14]);
    if (info_size != kCoreHeaderBytes && (info_size < 40 || info_size > 124))
        return std::unexpected(ImageDecodeError::bmp_header_size(info_size));
    ZORVIN_TRY_VOID(
        read_exactly(file, bytes.data() + kFileHeaderBytes + 4, info_size - 4, "header"));
    // Offsets from `info` count from the size field, so the width is at 4 in both header kinds.
    const std::uint8_t* info = bytes.data() + kFileHeaderBytes;

    std::int64_t signed_height = 0;
    std::size_t palette_entry_bytes = 4;
    std::uint32_t colours_used = 0;
    if (info_size == kCoreHeaderBytes) {
        // The fields here are unsigned 16-bit ones, so the height cannot be negative and the rows
        // are bottom-up. Compression stays kRgb and the palette takes its full length.
        h.width = u16_at(info + 4);
        signed_height = u16_at(info + 6);
        h.bits = u16_at(info + 10);
        palette_entry_bytes = 3;
    } else {
        const auto width = static_cast<std::int32_t>(u32_at(info + 4));
        signed_height = static_cast<std::int32_t>(u32_at(info + 8));
        if (width <= 0 || signed_height == INT_MIN)
            return std::unexpected(ImageDecodeError::bmp_dimensions());
        h.width = static_cast<std::uint32_t>(width);
        h.bits = u16_at(info + 14);
        h.compression = u32_at(info + 16);
        colours_used = u32_at(info + 32);
    }
    h.top_down = signed_height < 0;
    // A negative height only marks the row order; its magnitude is the number of rows. The 64-bit
    // type lets it be negated without overflow.
    h.height = static_cast<std::uint32_t>(signed_height < 0 ? -signed_height : signed_height);
    // Returning before the format checks lets the dimensions be read even from files whose
    // compression or bit depth decoding refuses.
    if (dimensions_only)
        return h;

    const bool masked = h.compression == kBitFields || h.compression == kAlphaBitFields;
    if (!(h.compression == kRgb || (masked && (h.bits == 16 || h.bits == 32))))
        return std::unexpected(ImageDecodeError::bmp_compression(h.compression));
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
        return std::unexpected(ImageDecodeError::bmp_bit_depth(h.bits));

    std::array<std::uint8_t, 16> masks{};
    if (masked) {
        // Masks sit inside headers of 52 bytes and more (the alpha one from
        // 56), else right after it: three, or four with the alpha mask.
        const std::size_t count = h.compression == kAlphaBitFields || info_size >= 56 ? 4 : 3;
        // Three masks need 52 bytes of header and four need 56. Otherwise they are read from the
        // file, which stands just past the info header at this point.
        if (info_size >= 40 + 4 * count)
            std::copy_n(info + 40, 4 * count, masks.begin());
        else
            ZORVIN_TRY_VOID(read_exactly(file, masks.data(), 4 * count, "bit masks"));
        for (int c = 0; c < 3; ++c)
            h.channels[c] = Channel::of(u32_at(&masks[4 * c]));
        // With only three masks read, these last four bytes are still zero from the
        // initialisation, so the picture counts as opaque.
        h.alpha = Channel::of(u32_at(&masks[12]));
    } else if (h.bits == 16) {
        // Without masks, 16-bit pixels hold five bits per colour, and the top bit is ignored.
        h.channels = {Channel::of(0x7c00), Channel::of(0x03e0), Channel::of(0x001f)};
    } else if (h.bits == 32) {
        h.channels = {Channel::of(0xff0000), Channel::of(0xff00), Channel::of(0xff)};
    }

    if (h.bits <= 8) {
        // A count of zero, or one beyond what the bit depth can index, means the full palette: 8
        // bits with a count of 16 reads 16 entries, with a count of 0 or 300 it reads 256.
        const std::uint32_t entries =
            colours_used == 0 || colours_used > (1u << h.bits) ? 1u << h.bits : colours_used;
        std::vector<std::uint8_t> raw(entries * palette_entry_bytes);
        ZORVIN_TRY_VOID(read_exactly(file, raw.data(), raw.size(), "palette"));
        for (std::uint32_t i = 0; i < entries; ++i) {
            // Entries are stored blue first; the fourth byte of a four-byte entry is skipped.
            const std::uint8_t* bgr = &raw[i * palette_entry_bytes];
            h.palette.push_back({bgr[2], bgr[1], bgr[0]});
        }
    }
    return h;
}

// The row buffer's size, the count given to the sink and the step of convert_row all come from
// here, so they must keep agreeing.
int channels_of(const Header& h) {
    return h.alpha.mask != 0 ? 4 : 3;
}

// One stored row to RGB or RGBA.
void convert_row(const Header& h, const std::uint8_t* in, std::uint8_t* out) {
    const int channels = channels_of(h);
    for (std::uint32_t x = 0; x < h.width; ++x, out += channels) {
        if (h.bits <= 8) {
            const std::uint32_t bit = x * h.bits;
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12: byte
            // 1, shifted by 8 - 4 - 4 = 0, gives the low half. Depths of 1, 4 and 8 divide a byte
            // evenly, so no index spans two bytes.
            const std::uint32_t index =
                (in[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
            // An index past a short palette reads as black.
            const std::array<std::uint8_t, 3> colour =
                index < h.palette.size() ? h.palette[index] : std::array<std::uint8_t, 3>{};
            std::copy(colour.begin(), colour.end(), out);
        } else if (h.bits == 24) {
            const std::uint8_t* bgr = in + 3 * x;
            out[0] = bgr[2];
            out[1] = bgr[1];
            out[2] = bgr[0];
        } else {
            const std::uint32_t pixel = h.bits == 16 ? u16_at(in + 2 * x) : u32_at(in + 4 * x);
            for (int c = 0; c < 3; ++c)
                out[c] = h.channels[c].read(pixel);
            if (channels == 4)
                out[3] = h.alpha.read(pixel);
        }
    }
}

}  // namespace

DecodeResult decode_bmp(const ImageSource& source, RowSink& sink) {
    UniqueFile file = ZORVIN_TRY(open_file(source));
    const Header h = ZORVIN_TRY(read_header(file.get(), false));
    // Checked before the header's width sizes the two row buffers.
    ZORVIN_TRY_VOID(check_limits(h.width, h.height, 4 + 4, 0));
    // Stored rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, and
    // (120 + 31) / 32 * 4 gives 16.
    const std::size_t stride = (std::size_t{h.width} * h.bits + 31) / 32 * 4;
    // The seek is needed because read_header stops wherever its last read ended, which need not be
    // where the pixels start.
    if (std::fseek(file.get(), static_cast<long>(h.data_offset), SEEK_SET) != 0)
        return std::unexpected(ImageDecodeError::bmp_data_offset());

    std::vector<std::uint8_t> stored(stride);
    std::vector<std::uint8_t> rgb(std::size_t{h.width} * channels_of(h));
    sink.begin(h.width, h.height, channels_of(h));
    for (std::uint32_t i = 0; i < h.height; ++i) {
        // The padding is read too, so a last row cut short within it counts as truncated. Such an
        // error can come after the sink has already received earlier rows.
        ZORVIN_TRY_VOID(read_exactly(file.get(), stored.data(), stride, "pixel data"));
        convert_row(h, stored.data(), rgb.data());
        // Rows reach the sink in stored order with their place counted from the top: a bottom-up
        // picture of height 3 delivers rows 2, 1, 0. The same `rgb` buffer is overwritten for the
        // next row.
        sink.row(h.top_down ? i : h.height - 1 - i, rgb);
    }
    return {};
}

std::expected<ImageDimensions, ImageDecodeError> read_bmp_dimensions(const ImageSource& source) {
    UniqueFile file = ZORVIN_TRY(open_file(source));
    const Header h = ZORVIN_TRY(read_header(file.get(), true));
    return ImageDimensions{h.width, h.height};
}

}  // namespace zorvin::fingerprint::detail

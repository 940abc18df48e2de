/*
 * Finds the orientation number by stepping through bytes in memory: JPEG segments or WebP chunks
 * are skipped until an EXIF block turns up, and that block is parsed as a TIFF structure in either
 * byte order. Both walks end in exif_orientation, which drops the optional name and hands the rest
 * to tiff_orientation. Damaged or foreign data falls back to 1. An empty optional from
 * jpeg_orientation_within means undecided, so a caller can try again with more bytes.
 */
#include "exif_orientation.hpp"

#include <string_view>

namespace zorvin::fingerprint::detail {
namespace {

constexpr int kAsStored = 1;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kEntryBytes = 12;

class Reader {
  public:
    Reader(std::span<const std::uint8_t> bytes, bool big_endian)
        : bytes_(bytes), big_endian_(big_endian) {}

    // Compares by subtraction, so a huge n cannot wrap around as at + n could. u16 and u32 check
    // nothing themselves: call this first or know the size.
    bool has(std::size_t at, std::size_t n) const {
        return at <= bytes_.size() && n <= bytes_.size() - at;
    }
    std::uint16_t u16(std::size_t at) const {
        const unsigned a = bytes_[at];
        const unsigned b = bytes_[at + 1];
        return static_cast<std::uint16_t>(big_endian_ ? (a << 8) | b : (b << 8) | a);
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t hi = u16(at);
        const std::uint32_t lo = u16(at + 2);
        return big_endian_ ? (hi << 16) | lo : (lo << 16) | hi;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    bool big_endian_;
};

// The orientation entry of the first image directory of a TIFF structure.
int tiff_orientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8)
        return kAsStored;
    const bool big_endian = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big_endian && !(tiff[0] == 'I' && tiff[1] == 'I'))
        return kAsStored;
    const Reader read(tiff, big_endian);
    if (read.u16(2) != 42)
        return kAsStored;
    // The offset counts from the start of the TIFF structure and comes from the file, so it is
    // checked before the entry count is read there.
    const std::size_t directory = read.u32(4);
    if (!read.has(directory, 2))
        return kAsStored;
    const std::size_t entries = read.u16(directory);
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries follow the 2-byte count: with the directory at 8, entry 2 starts at 8 + 2 + 24 =
        // 34.
        const std::size_t entry = directory + 2 + i * kEntryBytes;
        if (!read.has(entry, kEntryBytes))
            return kAsStored;
        if (read.u16(entry) != kOrientationTag)
            continue;
        // A single SHORT is stored inside the entry, in the first two bytes of its value field, so
        // the read at entry + 8 holds in both byte orders.
        if (read.u16(entry + 2) != kShortType || read.u32(entry + 4) != 1)
            return kAsStored;
        const int value = read.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : kAsStored;
    }
    return kAsStored;
}

// The explicit length keeps the two zero bytes, at which a plain C string would end.
constexpr std::string_view kExifName("Exif\0\0", 6);

bool bytes_begin_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::string_view(reinterpret_cast<const char*>(bytes.data()), prefix.size()) == prefix;
}

// RIFF sizes are little-endian, so the bytes 0A 01 00 00 give 266. The caller must have checked
// that four bytes are there.
std::uint32_t riff_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

int exif_orientation(std::span<const std::uint8_t> exif) {
    if (bytes_begin_with(exif, kExifName))
        exif = exif.subspan(kExifName.size());
    return tiff_orientation(exif);
}

int webp_orientation(std::span<const std::uint8_t> file) {
    if (file.size() < 12 || !bytes_begin_with(file, "RIFF") ||
        !bytes_begin_with(file.subspan(8), "WEBP"))
        return kAsStored;
    std::size_t at = 12;
    // Each chunk moves the walk forward by at least its 8-byte header.
    while (file.size() - at >= 8) {
        const std::size_t size = riff_u32(file, at + 4);
        const std::size_t body = at + 8;
        // At least 8 bytes remained at the loop test, so body is within the file and the
        // subtraction cannot wrap.
        if (size > file.size() - body)
            return kAsStored;
        if (bytes_begin_with(file.subspan(at), "EXIF"))
            return exif_orientation(file.subspan(body, size));
        // Chunks are padded to an even length: a 5-byte chunk at 12 has its body at 20 and the
        // next chunk at 26.
        at = body + size + (size & 1);
        // When the last chunk lacks its pad byte, at lands one past the end, and the subtraction
        // in the loop test would wrap.
        if (at > file.size())
            return kAsStored;
    }
    return kAsStored;
}

std::optional<int> jpeg_orientation_within(std::span<const std::uint8_t> head) {
    if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8)
        return head.size() < 4 ? std::nullopt : std::optional(kAsStored);
    std::size_t at = 2;
    // Each step moves forward by at least two bytes, so the walk ends.
    while (at + 4 <= head.size()) {
        if (head[at] != 0xFF)
            return kAsStored;
        const std::uint8_t marker = head[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)  // image data or end: no metadata follows
            return kAsStored;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // no length
            at += 2;
            continue;
        }
        // The length counts its own two bytes: 2 means an empty segment, and less would make
        // body_length wrap.
        const std::size_t length = (std::size_t{head[at + 2]} << 8) | head[at + 3];
        if (length < 2)
            return kAsStored;
        const std::size_t body = at + 4;
        const std::size_t body_length = length - 2;
        if (body_length > head.size() - body)
            return std::nullopt;
        const auto segment = head.subspan(body, body_length);
        // Other APP1 segments, such as XMP, lack this name and are passed over.
        if (marker == 0xE1 && bytes_begin_with(segment, kExifName))
            return exif_orientation(segment);
        at = body + body_length;
    }
    return std::nullopt;
}

int jpeg_orientation(std::span<const std::uint8_t> head) {
    return jpeg_orientation_within(head).value_or(kAsStored);
}

}  // namespace zorvin::fingerprint::detail

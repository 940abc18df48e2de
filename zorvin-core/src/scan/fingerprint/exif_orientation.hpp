// The orientation an image's EXIF metadata records, so a phone photo taken on
// its side can be shown, and compared, upright. Each reads only the bytes it
// is given, walks at most one pass over them and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "image_decode_error.hpp"

namespace zorvin::fingerprint::detail {

// How much of a file's head is read for its metadata: the segments before the
// image data, where EXIF lives, fit in it in practice (one segment is at most
// 64 KiB).
inline constexpr std::size_t kExifHeadBytes = 256 * 1024;
// The head read first: the EXIF segment of nearly every JPEG ends in it.
inline constexpr std::size_t kExifFirstHeadBytes = 64 * 1024;

// The EXIF orientation, 1 to 8, of the first "Exif" APP1 segment of the JPEG
// whose first bytes are `head`: 1 (as stored) when the bytes are not a JPEG,
// the segment is missing, cut off or damaged, or the value is out of range.
int jpeg_orientation(std::span<const std::uint8_t> head);
// The same, or none when `head` ends before the segments ahead of the image
// data do: a longer head may tell.
std::optional<int> jpeg_orientation_within(std::span<const std::uint8_t> head);

// The orientation of an EXIF block: a TIFF structure (as a PNG eXIf chunk
// holds it), or one after the "Exif\0\0" name (as a JPEG segment, and some
// WebP EXIF chunks, hold it); 1 when there is none or it is damaged.
int exif_orientation(std::span<const std::uint8_t> exif);

// The orientation of the first EXIF chunk of the WebP file `file`; 1 when the
// file is not a RIFF WebP or has no readable one.
int webp_orientation(std::span<const std::uint8_t> file);

// jpeg_orientation of the first kExifHeadBytes of the file open on `fd`,
// read without moving its offset (the first kExifFirstHeadBytes, and the
// rest only when those do not tell); Unreadable with the system's text.
std::expected<int, ImageDecodeError> jpeg_file_orientation(int fd);

}  // namespace zorvin::fingerprint::detail

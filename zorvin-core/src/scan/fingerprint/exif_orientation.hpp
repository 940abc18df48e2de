// The orientation a JPEG's EXIF metadata records, so a phone photo taken on
// its side can be shown upright. Reads only the bytes it is given (the head
// of the file), walks at most one pass over them and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvin::fingerprint::detail {

// How much of a file's head is read for its metadata: the segments before the
// image data, where EXIF lives, fit in it in practice (one segment is at most
// 64 KiB).
inline constexpr std::size_t kExifHeadBytes = 256 * 1024;

// The EXIF orientation, 1 to 8, of the first "Exif" APP1 segment of the JPEG
// whose first bytes are `head`: 1 (as stored) when the bytes are not a JPEG,
// the segment is missing, cut off or damaged, or the value is out of range.
int jpeg_orientation(std::span<const std::uint8_t> head);

}  // namespace zorvin::fingerprint::detail

// Recognises MPEG audio frame headers: enough to tell whether a stretch of
// bytes holds audio at all before the tag library searches it byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvin::audio_metadata::detail {

// True when `bytes` hold a valid MPEG audio frame header followed, one frame
// later, by another of the same stream, or the start of an ID3v2 tag: what
// the tag reader's own search looks for.
bool holds_mpeg_audio(std::span<const unsigned char> bytes);

}  // namespace zorvin::audio_metadata::detail

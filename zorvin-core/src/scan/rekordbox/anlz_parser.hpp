// Our own reader of Rekordbox's ANLZ analysis files: a big-endian "PMAI"
// header, then tagged sections, each with its own header length and total
// length. Only the beat grid (PQTZ), the cue lists (PCOB, PCO2) and the track
// path (PPTH) are decoded; every other section is stepped over by its length.
//
// The bytes come from a device anyone may have written, so every length and
// count is checked against the bytes that are really there before it is
// used (counts by division, before any allocation): a malformed file is one
// ParseError, and nothing is read out of bounds or allocated beyond the
// file's own size. A section shorter than its own header (one of length
// zero, say) is an error, so the walk always advances. A lone surrogate in
// the UTF-16BE track path becomes U+FFFD.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zorvin::rekordbox::detail {

struct Beat {
    std::uint16_t beat_number = 0;
    std::uint16_t tempo_centi_bpm = 0;  // hundredths of a beat per minute
    std::uint32_t time_ms = 0;
};

struct BeatGrid {
    std::vector<Beat> beats;
};

// A PCOB or PCO2 list: the hot-cue number of every entry (0 = memory cue).
struct CueList {
    std::vector<std::uint32_t> hot_cues;
};

struct TrackPath {
    std::string utf8;  // decoded from UTF-16BE, stopped at the first null
};

using Section = std::variant<BeatGrid, CueList, TrackPath>;

struct ParseError {
    std::string reason;
};

// The decoded sections of one ANLZ file, in file order.
std::expected<std::vector<Section>, ParseError> parse_anlz(std::span<const std::uint8_t> bytes);

}  // namespace zorvin::rekordbox::detail

/*
 * Decodes the bytes of an ANLZ file into typed sections and stops at the first thing that does not
 * fit. parse_anlz checks the file header, narrows its view to the declared length and steps from
 * section to section with tagged_at, which checks the lengths before a decoder runs. Each decoder
 * gets a view that starts at its section's tag, so its offsets count from there. The integer
 * readers return an empty optional past the end, and they are dereferenced untested only where an
 * earlier check covers the bytes. The views borrow the caller's buffer, while the returned
 * sections own their data.
 */
#include "scan/rekordbox/anlz_parser.hpp"

#include <optional>
#include <string_view>

namespace zorvin::rekordbox::detail {
namespace {

constexpr std::size_t tag_header_bytes = 12;  // four-character tag, header length, total length

// A bounds-checked big-endian view of part of the file.
class Bytes {
  public:
    explicit Bytes(std::span<const std::uint8_t> b) : b_(b) {}

    std::size_t size() const { return b_.size(); }
    // Comparing n with the space left avoids computing at + n, which could wrap. In a view of 10
    // bytes has(8, 2) holds, but has(8, 3) fails because 3 > 10 - 8.
    bool has(std::size_t at, std::size_t n) const { return at <= b_.size() && n <= b_.size() - at; }

    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (!has(at, 4))
            return std::nullopt;
        // Each byte is widened before the shift, since it would otherwise promote to signed int,
        // where a byte of 0x80 or more shifted by 24 does not fit. Bytes 00 00 01 2C give 300.
        return std::uint32_t{b_[at]} << 24 | std::uint32_t{b_[at + 1]} << 16 |
               std::uint32_t{b_[at + 2]} << 8 | std::uint32_t{b_[at + 3]};
    }
    std::optional<std::uint16_t> u16(std::size_t at) const {
        if (!has(at, 2))
            return std::nullopt;
        return static_cast<std::uint16_t>(b_[at] << 8 | b_[at + 1]);
    }
    // Past the end the result is empty, which equals none of the tags compared in this parser.
    std::string_view tag(std::size_t at) const {
        return has(at, 4) ? std::string_view(reinterpret_cast<const char*>(b_.data() + at), 4)
                          : std::string_view();
    }
    // The part [at, at + n); the caller has checked has(at, n).
    Bytes sub(std::size_t at, std::size_t n) const { return Bytes(b_.subspan(at, n)); }

  private:
    std::span<const std::uint8_t> b_;
};

std::unexpected<ParseError> fail(std::string reason) {
    return std::unexpected(ParseError{std::move(reason)});
}

// One tagged record (the file itself, a section, a cue entry): its tag, the
// length of its header and its whole length, checked to lie inside `outer`.
struct Tagged {
    // Points into the input buffer, so it is valid only as long as those bytes are.
    std::string_view tag;
    // Counted from the first byte of the tag, so the payload starts at the record's start plus
    // this.
    std::size_t header_len;
    std::size_t total_len;
};

// On success 12 <= header_len <= total_len holds and the whole record lies inside `outer`, so
// callers can slice and step by total_len without another check.
std::expected<Tagged, ParseError> tagged_at(const Bytes& outer, std::size_t at) {
    auto header_len = outer.u32(at + 4);
    auto total_len = outer.u32(at + 8);
    if (!header_len || !total_len)
        return fail("record header cut short");
    if (*header_len < tag_header_bytes || *total_len < *header_len)
        return fail("record lengths out of order");
    if (!outer.has(at, *total_len))
        return fail("record runs past the end");
    return Tagged{outer.tag(at), *header_len, *total_len};
}

std::expected<BeatGrid, ParseError> beat_grid(const Bytes& s, const Tagged& t) {
    // Two bytes of beat number, two of tempo and four of time. A section of 104 bytes with a
    // 24-byte header has room for (104 - 24) / 8 = 10 beats.
    constexpr std::size_t beat_bytes = 8;
    auto count = s.u32(20);
    // The count fills bytes 20 to 23, so a header shorter than 24 would place it in the payload.
    if (t.header_len < 24 || !count)
        return fail("beat grid header cut short");
    // Compared by division so a huge count can neither overflow nor allocate.
    if (*count > (t.total_len - t.header_len) / beat_bytes)
        return fail("beat grid count past its section");
    BeatGrid grid;
    grid.beats.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t at = t.header_len + i * beat_bytes;
        // The count check above covers these reads: the last beat ends no later than total_len,
        // which is the size of `s`.
        grid.beats.push_back({*s.u16(at), *s.u16(at + 2), *s.u32(at + 4)});
    }
    return grid;
}

// PCOB (count at 18, entries PCPT) and PCO2 (count at 16, entries PCP2):
// each entry is itself tagged and carries its hot-cue number at offset 12.
std::expected<CueList, ParseError> cue_list(const Bytes& s, const Tagged& t, std::size_t count_at,
                                            std::string_view entry_tag) {
    auto count = s.u16(count_at);
    if (t.header_len < count_at + 2 || !count)
        return fail("cue list header cut short");
    CueList list;
    // Entries may differ in length, so each start follows from the previous entry's total_len. A
    // count larger than the entries present fails in tagged_at at the first one that does not fit.
    std::size_t at = t.header_len;
    for (std::size_t i = 0; i < *count; ++i) {
        auto entry = tagged_at(s, at);
        if (!entry)
            return std::unexpected(entry.error());
        if (entry->tag != entry_tag || entry->header_len < 16)
            return fail("cue entry malformed");
        // A header of at least 16 bytes puts bytes 12 to 15 inside the entry, so this read cannot
        // be empty.
        list.hot_cues.push_back(*s.u32(at + 12));
        at += entry->total_len;
    }
    return list;
}

// The first byte carries the high bits and each later byte six more: U+00E9 becomes 0xC0 | 3 and
// 0x80 | 0x29, that is C3 A9. Surrogates are not checked here, so the caller must replace them
// first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16BE up to the first null unit; a lone surrogate becomes U+FFFD.
std::string utf16be_to_utf8(const Bytes& text) {
    constexpr std::uint32_t replacement = 0xFFFD;
    std::string out;
    // A single byte left at the end is ignored.
    for (std::size_t at = 0; text.has(at, 2); at += 2) {
        const std::uint16_t unit = *text.u16(at);
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && text.has(at + 2, 2)) {
            const std::uint16_t low = *text.u16(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83C DFB5 gives 0x10000 + 0xF000 + 0x3B5 = 0x1F3B5.
                append_utf8(out, 0x10000 + ((unit - 0xD800u) << 10) + (low - 0xDC00u));
                // Skips one half; the loop's own step skips the other.
                at += 2;
                continue;
            }
        }
        // Only the lone unit is consumed, so the one after it is decoded on its own.
        append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? replacement : unit);
    }
    return out;
}

std::expected<TrackPath, ParseError> track_path(const Bytes& s, const Tagged& t) {
    auto len = s.u32(12);
    if (t.header_len < 16 || !len)
        return fail("path header cut short");
    // The length counts bytes, not UTF-16 units.
    if (!s.has(t.header_len, *len))
        return fail("path length past its section");
    return TrackPath{utf16be_to_utf8(s.sub(t.header_len, *len))};
}

}  // namespace

std::expected<std::vector<Section>, ParseError> parse_anlz(std::span<const std::uint8_t> bytes) {
    const Bytes file(bytes);
    if (file.tag(0) != "PMAI")
        return fail("no PMAI header");
    auto header_len = file.u32(4);
    auto file_len = file.u32(8);
    if (!header_len || !file_len)
        return fail("file header cut short");
    if (*header_len < tag_header_bytes || *file_len < *header_len)
        return fail("file lengths out of order");
    if (*file_len > file.size())
        return fail("file length past the end");
    // Data after the declared file length is ignored, and no section may reach into it.
    const Bytes body = file.sub(0, *file_len);

    std::vector<Section> sections;
    // Every section is at least a header long, so the walk always advances.
    for (std::size_t at = *header_len; at < body.size();) {
        auto t = tagged_at(body, at);
        if (!t)
            return std::unexpected(t.error());
        const Bytes s = body.sub(at, t->total_len);
        if (t->tag == "PQTZ") {
            auto grid = beat_grid(s, *t);
            if (!grid)
                return std::unexpected(grid.error());
            sections.emplace_back(std::move(*grid));
        } else if (t->tag == "PCOB" || t->tag == "PCO2") {
            const bool extended = t->tag == "PCO2";
            auto cues = cue_list(s, *t, extended ? 16 : 18, extended ? "PCP2" : "PCPT");
            if (!cues)
                return std::unexpected(cues.error());
            sections.emplace_back(std::move(*cues));
        } else if (t->tag == "PPTH") {
            auto path = track_path(s, *t);
            if (!path)
                return std::unexpected(path.error());
            sections.emplace_back(std::move(*path));
        }
        at += t->total_len;
    }
    // Empty when no section of a decoded kind was found, which is a success and not an error.
    return sections;
}

}  // namespace zorvin::rekordbox::detail

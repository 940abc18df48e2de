// Reading the speech-to-text tools' JSON output into segments. The tools
// disagree on shape (openai-whisper's "segments" in seconds, whisper.cpp's
// "transcription" with millisecond offsets, bare arrays, a lone "text"), so
// each shape is tried in turn and the first that yields a segment wins.

#include <charconv>
#include <cmath>
#include <limits>

#include "zorvin/base/text.hpp"
#include "zorvin/transcript/transcript_run.hpp"

namespace zorvin::transcript {

namespace {

// Counted in bytes, not characters, and without the ellipsis added to a shortened line.
constexpr std::size_t kMaxLineBytes = 240;
// Compared with >= because 2^64 is exact as a double while the largest 64-bit integer is not;
// converting a double of this size or more to the integer type would be undefined.
constexpr double kU64Limit = 18446744073709551616.0;  // 2^64

// Missing, non-string and blank text all come back empty, and both array parsers drop such
// elements.
std::string trimmed_text_of(const json::Value& element) {
    const json::Value* text = element.find("text");
    if (text == nullptr || text->if_string() == nullptr)
        return {};
    return std::string(text::trim_white_space(*text->if_string()));
}

// from_chars does not accept a leading plus, so it is removed first. The whole string must be a
// number: "+1.5" gives 1.5, while "1.5s" gives nothing.
std::optional<double> number_in_string(std::string_view s) {
    if (s.starts_with('+'))
        s.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// A member read as seconds, in milliseconds: a number, or a string holding
// one; only finite, non-negative values count.
std::optional<std::uint64_t> seconds_as_ms(const json::Value* member) {
    if (member == nullptr)
        return std::nullopt;
    std::optional<double> seconds;
    if (const json::Number* n = member->if_number())
        seconds = n->to_double();
    else if (const std::string* s = member->if_string())
        seconds = number_in_string(*s);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
        return std::nullopt;
    // Rounds to the nearest millisecond: 0.0126 seconds is 12.6 and becomes 13. A huge finite
    // value can overflow to infinity here, which the next check turns into the largest integer.
    const double ms = std::round(*seconds * 1000.0);
    if (ms >= kU64Limit)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

// A millisecond offset as whisper.cpp writes it: integers as they are, other
// numbers truncated toward zero, negative values and NaN as 0.
std::optional<std::uint64_t> offset_ms(const json::Value* member) {
    // Strings are not accepted here, unlike for seconds; an offset that is no number gives nothing
    // and the caller picks the default.
    const json::Number* n = member != nullptr ? member->if_number() : nullptr;
    if (n == nullptr)
        return std::nullopt;
    switch (n->kind()) {
        case json::Number::Kind::Unsigned:
            return n->unsigned_value();
        case json::Number::Kind::Negative:
            return 0;
        case json::Number::Kind::Float: {
            const double v = std::trunc(n->float_value());
            // NaN needs its own test, since each comparison with it is false and it would reach
            // the cast below.
            if (std::isnan(v) || v <= 0)
                return 0;
            if (v >= kU64Limit)
                return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(v);
        }
    }
    return 0;
}

// Offsets are already milliseconds: from 0 and to 2500 are kept as 0 and 2500. Elements without
// offsets are read as seconds, where an end of 2.5 gives the same 2500.
std::vector<TranscriptSegment> parse_transcription_array(const json::Array& elements) {
    std::vector<TranscriptSegment> segments;
    for (const json::Value& element : elements) {
        std::string text = trimmed_text_of(element);
        if (text.empty())
            continue;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        // The presence of "offsets" settles the unit; if its members are unusable, "start" and
        // "end" are not consulted.
        if (const json::Value* offsets = element.find("offsets")) {
            start = offset_ms(offsets->find("from")).value_or(0);
            // A missing end takes the start's value, giving a segment of no length and not one
            // that ends before it begins.
            end = offset_ms(offsets->find("to")).value_or(start);
        } else {
            start = seconds_as_ms(element.find("start")).value_or(0);
            end = seconds_as_ms(element.find("end")).value_or(start);
        }
        segments.push_back({start, end, std::move(text)});
    }
    return segments;
}

}  // namespace

// Serves both the "segments" member and a bare array at the top level. A start of 1.5 with an end
// of "2.25" becomes 1500 and 2250; a missing start counts as 0.
std::vector<TranscriptSegment> parse_segment_array(const json::Array& elements) {
    std::vector<TranscriptSegment> segments;
    for (const json::Value& element : elements) {
        std::string text = trimmed_text_of(element);
        if (text.empty())
            continue;
        const std::uint64_t start = seconds_as_ms(element.find("start")).value_or(0);
        const std::uint64_t end = seconds_as_ms(element.find("end")).value_or(start);
        segments.push_back({start, end, std::move(text)});
    }
    return segments;
}

std::expected<ParsedTranscript, TranscriptError> parse_whisper_json(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(TranscriptError::output_not_json(value.error().message()));
    ParsedTranscript parsed;
    // Read independently of the shape that later supplies the segments; a value that is not a
    // string leaves the language unset.
    if (const json::Value* language = value->find("language"); language && language->if_string())
        parsed.language = *language->if_string();

    if (const json::Value* segments = value->find("segments"); segments && segments->if_array())
        parsed.segments = parse_segment_array(*segments->if_array());
    // The test is on segments gained, not on the member being there, so a "segments" array that is
    // empty or holds only blank text still lets the next shape have its turn.
    if (parsed.segments.empty()) {
        if (const json::Value* t = value->find("transcription"); t && t->if_array())
            parsed.segments = parse_transcription_array(*t->if_array());
    }
    if (parsed.segments.empty() && value->if_array())
        parsed.segments = parse_segment_array(*value->if_array());
    if (parsed.segments.empty()) {
        if (const json::Value* whole = value->find("text"); whole && whole->if_string()) {
            const std::string_view trimmed = text::trim_white_space(*whole->if_string());
            // A lone text carries no times, so it becomes a single segment from 0 to 0.
            if (!trimmed.empty())
                parsed.segments.push_back({0, 0, std::string(trimmed)});
        }
    }
    // A successful result thus holds at least one segment, and each segment has text that is not
    // blank.
    if (parsed.segments.empty())
        return std::unexpected(TranscriptError::no_segments());
    return parsed;
}

// Picks the line shown in error messages: "\n  error: x\r\n" gives "error: x". Text with only
// blank lines gives nothing.
std::optional<std::string> first_nonempty_line(std::string_view text) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Moves on before the line is judged, so the continue below cannot meet the same line
        // again. Without a newline this was the last one.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = text::trim_white_space(line);
        if (line.empty())
            continue;
        if (line.size() <= kMaxLineBytes)
            return std::string(line);
        // The line is longer than the limit here, so line[cut] exists. If byte 240 is the second
        // byte of a character, the cut moves back to 239 and drops that character whole.
        std::size_t cut = kMaxLineBytes;
        // Back up to the start of a character: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        return std::string(line.substr(0, cut)) + "…";
    }
    return std::nullopt;
}

}  // namespace zorvin::transcript

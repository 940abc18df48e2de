// Turns the raw facts of the tag reader into an AudioMetadata: the file-type
// choice, the year and tempo rules, and which facts make the source Id3.
#include <array>
#include <string_view>

#include "scan/audio_metadata/number_text.hpp"
#include "scan/audio_metadata/tag_reader.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/scan/audio_tags.hpp"

namespace zorvin::audio_metadata {
namespace {

std::optional<detail::FileKind> kind_of(paths::PathView path) {
    auto ext = paths::extension(path);
    if (!ext || !text::is_valid_utf8(*ext))
        return std::nullopt;
    const std::string lower = text::ascii_lower(*ext);
    if (lower == "mp3" || lower == "aac")
        return detail::FileKind::Mpeg;
    if (lower == "m4a")
        return detail::FileKind::Mp4;
    if (lower == "flac")
        return detail::FileKind::Flac;
    return std::nullopt;
}

// Two digits in [lo, hi] at `at`, for the date parts after the year.
bool two_digits_in(std::string_view s, std::size_t at, unsigned lo, unsigned hi) {
    if (at + 2 > s.size())
        return false;
    auto n = detail::parse_unsigned(s.substr(at, 2), 99);
    return n && s[at] != '+' && *n >= lo && *n <= hi;
}

// The year of a tag date written year first: "YYYY", "YYYY-MM",
// "YYYY-MM-DD", then optionally "T" or " " with "HH", "HH:MM" or "HH:MM:SS",
// and an optional final "Z". Anything else is no date.
std::optional<std::uint32_t> date_year(std::string_view s) {
    if (s.size() < 4 || s[0] == '+')
        return std::nullopt;
    auto year = detail::parse_unsigned(s.substr(0, 4), 9999);
    if (!year)
        return std::nullopt;
    if (!s.empty() && s.size() > 4 && s.back() == 'Z')
        s.remove_suffix(1);
    struct Part {
        std::size_t at;
        char separator;
        unsigned lo, hi;
    };
    // month, day, hour, minute, second: each needs the one before it.
    constexpr std::array<Part, 5> parts{
        {{4, '-', 1, 12}, {7, '-', 1, 31}, {10, 'T', 0, 23}, {13, ':', 0, 59}, {16, ':', 0, 60}}};
    std::size_t end = 4;
    for (const Part& p : parts) {
        if (s.size() == end)
            break;
        const bool separator_ok = s[p.at] == p.separator || (p.separator == 'T' && s[p.at] == ' ');
        if (!separator_ok || !two_digits_in(s, p.at + 1, p.lo, p.hi))
            return std::nullopt;
        end = p.at + 3;
    }
    if (s.size() != end)
        return std::nullopt;
    return static_cast<std::uint32_t>(*year);
}

// A year item that is no date but begins with a year ("1999 remaster"): its
// first four characters, when they are whole characters and a number.
std::optional<std::uint32_t> leading_year(std::string_view raw) {
    std::string_view t = text::trim_white_space(raw);
    if (t.size() < 4)
        return std::nullopt;
    auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    if (t.size() > 4 && is_continuation(t[4]))
        return std::nullopt;
    auto year = detail::parse_unsigned(t.substr(0, 4), 9999);
    if (!year)
        return std::nullopt;
    return static_cast<std::uint32_t>(*year);
}

std::optional<std::uint32_t> year_of(const detail::RawTag& tag) {
    const std::optional<std::string>& date_item =
        tag.recording_date ? tag.recording_date : tag.year;
    if (date_item)
        if (auto y = date_year(*date_item))
            return y;
    if (tag.year)
        return leading_year(*tag.year);
    return std::nullopt;
}

std::optional<float> bpm_of(const detail::RawTag& tag) {
    if (tag.decimal_tempo)
        if (auto f = detail::parse_float(text::trim_white_space(*tag.decimal_tempo)))
            return f;
    if (tag.integer_tempo) {
        auto n = detail::parse_unsigned(text::trim_white_space(*tag.integer_tempo), UINT32_MAX);
        if (n)
            return static_cast<float>(*n);
    }
    return std::nullopt;
}

template <class T>
std::optional<T> present_if_nonzero(T value) {
    return value == 0 ? std::nullopt : std::optional<T>(value);
}

}  // namespace

bool is_supported_audio_path(paths::PathView path) {
    return kind_of(path).has_value();
}

AudioMetadata read_id3(const std::filesystem::path& path) {
    AudioMetadata out;
    auto kind = kind_of(path);
    if (!kind)
        return out;
    auto raw = detail::read_raw(path, *kind);
    if (!raw)
        return out;
    out.duration_ms = present_if_nonzero(raw->duration_ms);
    out.bitrate_kbps = present_if_nonzero(raw->bitrate_kbps);
    out.sample_rate_hz = present_if_nonzero(raw->sample_rate_hz);
    if (!raw->tag)
        return out;
    const detail::RawTag& tag = *raw->tag;
    out.title = tag.title;
    out.artist = tag.artist;
    out.album = tag.album;
    out.genre = tag.genre;
    out.year = year_of(tag);
    out.bpm = bpm_of(tag);
    out.initial_key = tag.initial_key;
    const bool any =
        out.title || out.artist || out.album || out.year || out.genre || out.bpm || out.initial_key;
    out.source = any ? AudioSource::Id3 : AudioSource::None;
    return out;
}

}  // namespace zorvin::audio_metadata

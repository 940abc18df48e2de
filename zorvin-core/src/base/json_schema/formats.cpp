/*
 * Checks strings against the supported formats and compiles and runs patterns under fixed limits.
 * Schema names become `Format` values through `format_named`, and `conforms` sends each to its
 * checker. The regex format goes through `compile_pattern`, the function that also builds
 * `Pattern` objects, so both accept the same expressions.
 */
#include "formats.hpp"

#include "uri.hpp"
#include "zorvin/base/timefmt.hpp"

namespace zorvin::json_schema {
namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count) {
    // A range that runs past the end is refused before any character is read.
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The shape of the strict grammar; timefmt's reader is more lenient about
// separators and zones, and judges the values.
bool has_date_time_shape(std::string_view t) {
    // The size test comes before the single-character reads. The shortest form,
    // `2024-01-01T00:00:00Z`, has 20 characters: 19 up to the seconds and one for the zone.
    if (!digits(t, 0, 4) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' ||
        !digits(t, 8, 2) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2) || t[13] != ':' ||
        !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2))
        return false;
    std::size_t i = 19;
    if (t[i] == '.') {
        const std::size_t first = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        // A point needs at least one digit after it.
        if (i == first)
            return false;
    }
    // The text ended after the fraction, so the zone is missing.
    if (i == t.size())
        return false;
    if (t[i] == 'Z' || t[i] == 'z')
        return i + 1 == t.size();
    if (t[i] != '+' && t[i] != '-')
        return false;
    // An offset such as `+02:00` takes exactly six characters and must end the text.
    return i + 6 == t.size() && digits(t, i + 1, 2) && t[i + 3] == ':' && digits(t, i + 4, 2);
}

}  // namespace

// Read in both directions, so a new format needs an entry here and a case in `conforms`.
constexpr std::pair<Format, std::string_view> kFormatNames[] = {
    {Format::DateTime, "date-time"},
    {Format::Uri, "uri"},
    {Format::UriReference, "uri-reference"},
    {Format::Regex, "regex"},
};

std::optional<Format> format_named(std::string_view name) {
    for (const auto& [format, text] : kFormatNames)
        if (text == name)
            return format;
    return std::nullopt;
}

std::string_view format_name(Format format) {
    for (const auto& [known, text] : kFormatNames)
        if (known == format)
            return text;
    return {};
}

bool conforms(Format format, std::string_view text) {
    switch (format) {
        case Format::DateTime:
            return is_date_time(text);
        case Format::Uri:
            return is_uri(text);
        case Format::UriReference:
            return is_uri_reference(text);
        case Format::Regex:
            return compile_pattern(text).has_value();
    }
    return false;
}

std::string PatternError::message() const {
    switch (kind) {
        case Kind::TooLong:
            return "pattern longer than " + std::to_string(kMaxPatternBytes) + " bytes";
        case Kind::Unusable:
            return "not a usable pattern: " + std::string(regex::message(cause));
    }
    return {};
}

std::expected<Pattern, PatternError> compile_pattern(std::string_view source) {
    // The length is checked first, so an overlong source never reaches the regex compiler.
    if (source.size() > kMaxPatternBytes)
        return std::unexpected(PatternError{.kind = PatternError::Kind::TooLong});
    auto compiled = regex::Regex::compile(source);
    if (!compiled)
        return std::unexpected(
            PatternError{.kind = PatternError::Kind::Unusable, .cause = compiled.error()});
    return Pattern{std::string(source), std::move(*compiled)};
}

std::optional<bool> search(const Pattern& pattern, std::string_view subject) {
    return pattern.regex.search(subject, kMaxPatternSteps);
}

bool is_date_time(std::string_view text) {
    // The shape comes first and looks at digits alone: month 13 gets through it, and the parser
    // then judges the values.
    return has_date_time_shape(text) && timefmt::parse_rfc3339(text).has_value();
}

}  // namespace zorvin::json_schema

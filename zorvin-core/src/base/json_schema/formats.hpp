// The formats the validator asserts, and the bounded pattern engine that
// `pattern`, `patternProperties` and the "regex" format share.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "compiled.hpp"

namespace zorvin::json_schema {

// Longest pattern source taken, and the most steps (subject length ×
// program size) one search may take: searches are linear, but a huge
// string against a large pattern is still refused rather than left to run.
inline constexpr std::size_t kMaxPatternBytes = 4096;
inline constexpr std::size_t kMaxPatternSteps = 20'000'000;

// The format of this name, or nullopt for one that is not asserted here.
std::optional<Format> format_named(std::string_view name);
std::string_view format_name(Format format);

// Whether `text` holds `format`.
bool conforms(Format format, std::string_view text);

// Why a pattern source cannot be used.
struct PatternError {
    enum class Kind {
        TooLong,   // "pattern longer than 4096 bytes"
        Unusable,  // "not a usable pattern: {cause}"
    };
    Kind kind = Kind::TooLong;
    regex::RegexError cause{};  // Unusable: why the engine refused it

    std::string message() const;
};

// An ECMA-262 pattern of at most kMaxPatternBytes, or why it cannot be used
// (a syntax error, a feature the engine lacks).
std::expected<Pattern, PatternError> compile_pattern(std::string_view source);

// Whether the pattern finds a match anywhere in `subject` (patterns are not
// anchored); nullopt when the search would exceed its step budget.
std::optional<bool> search(const Pattern& pattern, std::string_view subject);

// RFC 3339 "date-time" in the strict grammar ("T" and "Z" in either case, a
// numeric offset with its colon, nothing around it), with the field ranges
// and the calendar as timefmt's reader judges them.
bool is_date_time(std::string_view text);

}  // namespace zorvin::json_schema

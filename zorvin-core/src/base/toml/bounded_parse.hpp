// The one way TOML text reaches toml++: its shape is bounded first, because
// the library builds a table per dotted key part and recurses over them, so
// a key of tens of thousands of parts exhausts the stack (SIGSEGV) before any
// error can be returned. Every TOML reader (templates, policy bundle, site
// settings) parses through here and formats the error in its own words.
//
// Library-internal (toml++ does not appear in any public header).
#pragma once

#include <toml++/toml.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zorvin::toml_record {

// Most parts one key may have ("a.b.c" has three), in a table header or in
// front of "=".
inline constexpr std::size_t kMaxKeyParts = 16;
// Deepest nesting accepted: the library's own limit on nested values, here
// counting every level a document opens (header parts, key parts, inline
// tables and arrays).
inline constexpr std::size_t kMaxNesting = TOML_MAX_NESTED_VALUES;

// Why a text was not parsed; line and column count from 1 (0 when unknown).
struct SyntaxError {
    std::string description;
    std::size_t line = 0;
    std::size_t column = 0;
};

// Refuses a key of more than kMaxKeyParts parts ("dotted key of more than 16
// parts") and nesting deeper than kMaxNesting ("nesting deeper than 256
// levels") in one linear pass over `text`, before the library sees it; then
// parses. `source_name` is the name the library gives the document.
std::expected<toml::table, SyntaxError> parse_bounded(std::string_view text,
                                                      std::string_view source_name = {});

}  // namespace zorvin::toml_record

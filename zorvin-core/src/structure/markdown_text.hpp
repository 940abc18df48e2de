// How input values enter the structure document without changing its shape.
// Every value taken from the inputs goes through code_text or inline_text;
// valid UTF-8 holding none of the characters they replace or escape passes
// unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvin::structure_md::detail {

// For code blocks and code spans: valid UTF-8, every line break and other control character
// (C0, DEL, C1, U+2028, U+2029) a blank.
std::string code_text(std::string_view value);

// For every other line and table cell: code_text, then "\" and "|" escaped
// with a backslash, so no cell boundary or row can be added.
std::string inline_text(std::string_view value);

// `values` as `render(value)` joined by `separator`.
template <class Range, class Render>
std::string joined(const Range& values, std::string_view separator, Render render) {
    std::string out;
    bool first = true;
    for (const auto& value : values) {
        if (!first)
            out += separator;
        out += render(value);
        first = false;
    }
    return out;
}

// "s" unless `count` is 1.
inline std::string_view plural(std::uint64_t count) {
    return count == 1 ? "" : "s";
}

}  // namespace zorvin::structure_md::detail

// The bytes that end a run of a JSON string's text, found eight at a time:
// by the writer, and by the reader where it has no SSE2 or nears the text's
// end (elsewhere it takes sixteen at a time).
#pragma once

#include <cstdint>

#include "base/utf8_scan.hpp"

namespace zorvin::json::detail {

// The high bit of every byte of `word` that is below 0x20, '"' or '\' (and
// maybe of bytes above such a byte, so test for none only).
inline std::uint64_t string_specials(std::uint64_t word) {
    using zorvin::detail::kEveryByte;
    const auto zero_bytes = [](std::uint64_t v) { return (v - kEveryByte) & ~v; };
    const std::uint64_t below_space = (word - kEveryByte * 0x20) & ~word;
    const std::uint64_t quote = zero_bytes(word ^ (kEveryByte * '"'));
    const std::uint64_t backslash = zero_bytes(word ^ (kEveryByte * '\\'));
    return (below_space | quote | backslash) & zorvin::detail::kHighBits;
}

}  // namespace zorvin::json::detail

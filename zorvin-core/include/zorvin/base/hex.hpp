// Hexadecimal text of byte strings: the form in which digests, keys and
// signatures are written everywhere in the system. The conversions are
// libsodium's. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::hex {

// Why a text is not hexadecimal. `position` is the byte offset of the first
// offending character and `character` that byte (both meaningful for
// `invalid_character` only).
struct HexError {
    enum class Kind { odd_length, invalid_character };

    Kind kind;
    std::size_t position = 0;
    char character = 0;

    // "Odd number of digits", or "Invalid character 'g' at position 3" (bytes
    // outside printable ASCII shown as an escape such as '\u{80}', a quote or
    // backslash after a backslash), so no raw control or non-UTF-8 byte
    // reaches a message.
    std::string message() const;
};

// Two lower-case hexadecimal digits per byte, most significant nibble first.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// The bytes written by `text`: digits of either case, no prefix, separator or
// white space. An odd length is reported before any bad character. The digits
// are converted in constant time, since the text may be a secret key.
std::expected<std::vector<std::uint8_t>, HexError> decode(std::string_view text);

}  // namespace zorvin::hex

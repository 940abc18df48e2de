#include "zorvin/base/hex.hpp"

#include <sodium.h>

#include <string>

#include "byte_view.hpp"

namespace zorvin::hex {
namespace {

constexpr std::string_view odd_length_text = "Odd number of digits";
constexpr std::string_view invalid_character_prefix = "Invalid character '";
constexpr std::string_view invalid_character_middle = "' at position ";

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The offending byte as it may safely appear inside single quotes in a
// message: a control byte or a stray byte of a multi-byte character must not
// reach logs or dialogs raw.
std::string quoted_form(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
        return std::string{'\\', c};
    }
    if (byte >= 0x20 && byte < 0x7f) {
        return std::string(1, c);
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string escape = "\\u{";
    if (byte >= 0x10) {
        escape += digits[byte >> 4];
    }
    escape += digits[byte & 0x0f];
    return escape + "}";
}

}  // namespace

std::string HexError::message() const {
    switch (kind) {
        case Kind::odd_length:
            return std::string(odd_length_text);
        case Kind::invalid_character:
            return std::string(invalid_character_prefix) + quoted_form(character) +
                   std::string(invalid_character_middle) + std::to_string(position);
    }
    return {};
}

std::string encode(std::span<const std::uint8_t> bytes) {
    // sodium_bin2hex writes a terminating NUL after the digits.
    std::string text(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    text.pop_back();
    return text;
}

std::string encode(std::string_view bytes) {
    return encode(detail::byte_view(bytes));
}

std::expected<std::vector<std::uint8_t>, HexError> decode(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::unexpected(HexError{HexError::Kind::odd_length});
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_hex_digit(text[i])) {
            return std::unexpected(HexError{HexError::Kind::invalid_character, i, text[i]});
        }
    }
    // An empty vector has no buffer, and libsodium's arguments must not be null.
    if (text.empty())
        return std::vector<std::uint8_t>();
    std::vector<std::uint8_t> bytes(text.size() / 2);
    std::size_t written = 0;
    // Constant-time decoding: the text may be a secret key.
    sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &written,
                   nullptr);
    bytes.resize(written);
    return bytes;
}

}  // namespace zorvin::hex

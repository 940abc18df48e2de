/*
 * Builds a random version 4 UUID as 36 characters of text: sixteen random bytes, six of their bits
 * overwritten, then 32 hex digits cut into dashed groups.
 */
#include "zorvin/uuid.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>

#include "sodium_init.hpp"
#include "zorvin/hex.hpp"

namespace zorvin::uuid {

std::string new_v4() {
    detail::ensure_sodium();
    std::array<std::uint8_t, 16> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    const std::string digits = hex::encode(bytes);
    std::string text;
    text.reserve(36);
    // Groups of 8, 4, 4, 4 and 12 digits.
    constexpr std::array<std::size_t, 5> group_lengths{8, 4, 4, 4, 12};
    std::size_t at = 0;
    for (std::size_t length : group_lengths) {
        // Only the first group starts at 0, so dashes fall between groups, after digits 8, 12, 16
        // and 20.
        if (at != 0) {
            text += '-';
        }
        text.append(digits, at, length);
        at += length;
    }
    return text;
}

}  // namespace zorvin::uuid

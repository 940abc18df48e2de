// Byte-level UTF-8 scanning shared by the text helpers and the JSON writer:
// ASCII runs skipped a word at a time, and one table-driven step that tells a
// well-formed sequence from the maximal ill-formed subpart to replace.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorvin::detail {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

inline std::uint64_t load_word(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The index of the first byte flagged (its high bit set) in `flags`, which
// is not zero.
inline std::size_t first_flagged_byte(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(flags)) / 8;
}

// The first byte at or after `p` that is not ASCII, or `end`.
inline const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 16) {
        const std::uint64_t a = load_word(p) & kHighBits;
        const std::uint64_t b = load_word(p + 8) & kHighBits;
        if ((a | b) != 0)
            return a != 0 ? p + first_flagged_byte(a) : p + 8 + first_flagged_byte(b);
        p += 16;
    }
    if (end - p >= 8) {
        const std::uint64_t a = load_word(p) & kHighBits;
        if (a != 0)
            return p + first_flagged_byte(a);
        p += 8;
    }
    while (p != end && *p < 0x80)
        ++p;
    return p;
}

// Allowed range of the second byte for each lead byte (Unicode Table 3-7);
// the narrowed ranges are what exclude overlongs, surrogates and values above
// U+10FFFF. Later continuation bytes are always 0x80..0xBF. Length 0: a byte
// that starts no sequence (a continuation byte, C0, C1, F5..FF).
struct Utf8Lead {
    std::uint8_t length;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

inline constexpr std::array<Utf8Lead, 256> kUtf8Leads = [] {
    std::array<Utf8Lead, 256> leads{};
    for (int b = 0; b < 0x80; ++b)
        leads[b] = {1, 0, 0};
    for (int b = 0xC2; b <= 0xDF; ++b)
        leads[b] = {2, 0x80, 0xBF};
    for (int b = 0xE1; b <= 0xEF; ++b)
        leads[b] = {3, 0x80, 0xBF};
    leads[0xE0] = {3, 0xA0, 0xBF};
    leads[0xED] = {3, 0x80, 0x9F};
    for (int b = 0xF1; b <= 0xF3; ++b)
        leads[b] = {4, 0x80, 0xBF};
    leads[0xF0] = {4, 0x90, 0xBF};
    leads[0xF4] = {4, 0x80, 0x8F};
    return leads;
}();

// The sequence at `p` (before `end`): a well-formed character and its length,
// or the length of the maximal ill-formed subpart (the longest prefix of a
// well-formed sequence, or one byte).
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};

inline Utf8Sequence utf8_sequence(const unsigned char* p, const unsigned char* end) {
    const Utf8Lead lead = kUtf8Leads[*p];
    if (lead.length <= 1)
        return {1, lead.length == 1};
    const std::size_t available = static_cast<std::size_t>(end - p);
    if (available < 2 || p[1] < lead.second_low || p[1] > lead.second_high)
        return {1, false};
    for (std::size_t i = 2; i < lead.length; ++i) {
        if (i >= available || (p[i] & 0xC0) != 0x80)
            return {i, false};
    }
    return {lead.length, true};
}

}  // namespace zorvin::detail

/*
 * Turns short texts into integers and floats, checking the syntax by hand because std::from_chars
 * alone would stop at the first odd character and report success. A float loses its sign first, is
 * then matched against the named values and the decimal grammar, and only then converted. If the
 * conversion reports a value out of range, the digits are read again to choose between infinity
 * and zero.
 */
#include "scan/audio_metadata/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "zorvin/base/text.hpp"

namespace zorvin::audio_metadata::detail {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
    while (i < s.size() && is_digit(s[i]))
        ++i;
    return i;
}

// For a syntactically valid decimal text that from_chars found out of range:
// whether it lies above the float range (true) or below it (false). Decided
// by the decimal position of the first non-zero digit plus the exponent.
bool is_overflow(std::string_view body) {
    std::int64_t position = 0;  // power of ten of the first non-zero digit
    bool found = false;
    bool after_point = false;
    std::int64_t int_digits = 0;
    std::size_t i = 0;
    for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
        if (body[i] == '.') {
            after_point = true;
            continue;
        }
        if (!after_point) {
            // Leading zeros do not count: "00123" has three integer digits, so its position
            // becomes 2.
            if (found || body[i] != '0')
                ++int_digits;
            if (body[i] != '0')
                found = true;
        } else if (!found) {
            // Each place after the point lowers the position until a non-zero digit is met:
            // "0.005" ends at -3.
            --position;
            if (body[i] != '0')
                found = true;
        }
    }
    if (int_digits > 0)
        position = int_digits - 1;
    std::int64_t exponent = 0;
    if (i < body.size()) {
        ++i;
        bool negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            negative = body[i++] == '-';
        // The cap keeps a very long exponent from overflowing the 64-bit value.
        for (; i < body.size(); ++i)
            exponent = std::min<std::int64_t>(exponent * 10 + (body[i] - '0'), 1'000'000'000);
        if (negative)
            exponent = -exponent;
    }
    // The sign of the sum is enough, because a text out of range lies far from 1: "0.001e42" gives
    // -3 + 42 = 39, an overflow, and "1e-50" gives -50, too small.
    return position + exponent > 0;
}

// Takes "12", "12.", ".5" and "1e-3"; refuses ".", "1e" and "1.2.3". A sign in front is refused
// too, so callers strip it first.
bool is_decimal_syntax(std::string_view s) {
    std::size_t i = skip_digits(s, 0);
    std::size_t digits = i;
    if (i < s.size() && s[i] == '.') {
        std::size_t end = skip_digits(s, i + 1);
        digits += end - i - 1;
        i = end;
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t end = skip_digits(s, i);
        if (end == i)
            return false;
        i = end;
    }
    return i == s.size();
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // The empty check catches a lone "+", for which the digit test would pass with 0 equal to 0.
    if (text.empty() || skip_digits(text, 0) != text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

std::optional<float> parse_float(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const float sign = negative ? -1.0f : 1.0f;
    const std::string lower = text::ascii_lower(text);
    if (lower == "inf" || lower == "infinity")
        return sign * std::numeric_limits<float>::infinity();
    if (lower == "nan")
        return std::numeric_limits<float>::quiet_NaN();
    if (!is_decimal_syntax(text))
        return std::nullopt;
    float value = 0.0f;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // No usable value comes back in this case, so the result is built from the text: "-1e39" gives
    // minus infinity.
    if (ec == std::errc::result_out_of_range)
        return sign * (is_overflow(text) ? std::numeric_limits<float>::infinity() : 0.0f);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return sign * value;
}

}  // namespace zorvin::audio_metadata::detail

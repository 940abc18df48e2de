// Shortest round-trip float text in the layout other JSON tools write: the
// digits come from std::to_chars, the layout (decimal notation within a range
// of exponents, ".0" on integral values, "1e16" (or "1e+16") / "1.5e-7"
// outside it) is ours.
#include <charconv>
#include <cmath>
#include <string>

#include "zorvin/json.hpp"

namespace zorvin::json {
namespace {

// `max_k`/`min_k` bound the decimal notation: with value = 0.d1d2... x 10^k,
// decimal when min_k < k <= max_k.
template <class F>
std::string format_float(F value, int max_k, int min_k, ExponentSign sign) {
    if (!std::isfinite(value))
        return "null";
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));  // [-]d[.ddd]e(+|-)xx
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    if (e > 1)
        digits += text.substr(2, e - 2);
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    if (exp_text.front() == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int k = exponent + 1;  // the decimal point sits k digits after the first
    if (k - length >= 0 && k <= max_k) {
        out += digits;
        out.append(static_cast<std::size_t>(k - length), '0');
        out += ".0";
    } else if (k > 0 && k <= max_k) {
        out += digits.substr(0, static_cast<std::size_t>(k));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(k));
    } else if (k > min_k && k <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-k), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        if (k - 1 >= 0 && sign == ExponentSign::Explicit)
            out += '+';
        out += std::to_string(k - 1);
    }
    return out;
}

}  // namespace

std::string format_f64(double value, ExponentSign sign) {
    return format_float(value, 16, -5, sign);
}
std::string format_f32(float value, ExponentSign sign) {
    return format_float(value, 13, -6, sign);
}

}  // namespace zorvin::json

// Shortest round-trip float text in the layout other JSON tools write: the
// digits come from std::to_chars, the layout (decimal notation within a range
// of exponents, ".0" on integral values, "1e16" (or "1e+16") / "1.5e-7"
// outside it) is ours.
#include "float_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zorvin::json {
namespace {

// `max_k`/`min_k` bound the decimal notation: with value = 0.d1d2... x 10^k,
// decimal when min_k < k <= max_k.
template <class F>
void append_float(std::string& out, F value, int max_k, int min_k, ExponentSign sign) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // [-]d[.ddd]e(+|-)xx: at most 17 digits, a point, a sign and a
    // three-digit exponent.
    char sci[64];
    const auto [sci_end, ec] =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    // The laid-out text is built here and appended in one piece: at most a
    // sign, "0." with four zeros, or sixteen digits and fifteen zeros.
    char text[64];
    char* t = text;
    if (*p == '-')
        *t++ = *p++;
    const char* e =
        static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(sci_end - p)));
    // The digits without the point: the first, then those after ".".
    char digits[24];
    int length = 0;
    digits[length++] = p[0];
    for (const char* d = p + 2; d < e; ++d)
        digits[length++] = *d;
    const char* exp_text = e + 1;
    if (*exp_text == '+')
        ++exp_text;
    int exponent = 0;
    std::from_chars(exp_text, sci_end, exponent);

    const auto put = [&t](const char* from, int count) {
        std::memcpy(t, from, static_cast<std::size_t>(count));
        t += count;
    };
    const auto put_zeros = [&t](int count) {
        std::memset(t, '0', static_cast<std::size_t>(count));
        t += count;
    };
    const int k = exponent + 1;  // the decimal point sits k digits after the first
    if (k - length >= 0 && k <= max_k) {
        put(digits, length);
        put_zeros(k - length);
        put(".0", 2);
    } else if (k > 0 && k <= max_k) {
        put(digits, k);
        *t++ = '.';
        put(digits + k, length - k);
    } else if (k > min_k && k <= 0) {
        put("0.", 2);
        put_zeros(-k);
        put(digits, length);
    } else {
        *t++ = digits[0];
        if (length > 1) {
            *t++ = '.';
            put(digits + 1, length - 1);
        }
        *t++ = 'e';
        if (k - 1 >= 0 && sign == ExponentSign::Explicit)
            *t++ = '+';
        t = std::to_chars(t, text + sizeof text, k - 1).ptr;
    }
    out.append(text, t);
}

}  // namespace

namespace detail {

void append_f64(std::string& out, double value, ExponentSign sign) {
    append_float(out, value, 16, -5, sign);
}
void append_f32(std::string& out, float value, ExponentSign sign) {
    append_float(out, value, 13, -6, sign);
}

}  // namespace detail

std::string format_f64(double value, ExponentSign sign) {
    std::string out;
    detail::append_f64(out, value, sign);
    return out;
}
std::string format_f32(float value, ExponentSign sign) {
    std::string out;
    detail::append_f32(out, value, sign);
    return out;
}

}  // namespace zorvin::json

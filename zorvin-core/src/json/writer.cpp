// The one JSON writer: byte-exact compact and pretty text.
#include <array>
#include <charconv>
#include <cstdint>

#include "float_format.hpp"
#include "string_scan.hpp"
#include "zorvin/json.hpp"

namespace zorvin::json {
namespace {

// The three UTF-8 bytes of U+FFFD, so replacing a one-byte ill-formed sequence makes the output
// longer than the input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes written as they are: ASCII from the space up, but for '"' and '\'.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    // Bytes from 0x80 up stay false, which stops the byte scan in append_string at every non-ASCII
    // byte and sends it to the UTF-8 check.
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}();

// Whether all eight bytes of `word` are plain.
bool word_is_plain(std::uint64_t word) {
    return (detail::string_specials(word) | (word & zorvin::detail::kHighBits)) == 0;
}

void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            const char hex[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(hex, sizeof hex);
        }
    }
}

// `s` quoted and escaped in one pass that also checks its UTF-8: runs of
// bytes written as they are go in one piece, ASCII eight bytes at a time.
// An ill-formed sequence becomes U+FFFD (one per maximal subpart, as
// text::lossy_utf8 has it).
void append_string(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* const end = p + s.size();
    const unsigned char* run = p;
    // Appends the pending bytes from `run` up to `p` but leaves `run` alone; a caller that goes on
    // scanning must move it past whatever it replaces.
    const auto flush = [&] {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    };
    // Exact for text with nothing to escape, quotes included; escapes may grow the buffer further.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    while (true) {
        while (end - p >= 8 && word_is_plain(zorvin::detail::load_word(p)))
            p += 8;
        // Finishes a tail shorter than eight bytes, and finds the exact byte that made the word
        // test fail.
        while (p != end && kPlain[*p])
            ++p;
        if (p == end)
            break;
        if (*p < 0x80) {
            flush();
            append_escape(out, *p);
            run = ++p;
            continue;
        }
        // A valid sequence only advances `p`, so it stays in the current run and is copied
        // unchanged. For an ill-formed one, flush must come before `p` moves, or the bad bytes
        // would be copied too; `p` then catches up with `run`.
        const zorvin::detail::Utf8Sequence sequence = zorvin::detail::utf8_sequence(p, end);
        if (!sequence.valid) {
            flush();
            out += kReplacement;
            run = p + sequence.length;
        }
        p += sequence.length;
    }
    flush();
    out += '"';
}

template <class Int>
void append_integer(std::string& out, Int v) {
    // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20
    // characters, so the conversion always fits.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// A document's first bracket reserves this much: a record's text then grows
// once or twice instead of doubling up from a few bytes.
constexpr std::size_t kFirstReserve = 512;

void reserve_first(std::string& out) {
    if (out.capacity() < kFirstReserve)
        out.reserve(kFirstReserve);
}

}  // namespace

// Writes the separator due before a value or key. In {"a":1,"b":2}, key a finds false in
// has_elements_ and sets it, 1 only consumes after_key_, and key b finds true and writes the
// comma.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At the top level nothing separates values.
    if (has_elements_.empty())
        return;
    if (has_elements_.back())
        out_ += ',';
    has_elements_.back() = true;
    if (style_ == Style::Pretty)
        newline_and_indent();
}

// Indents two spaces per open container. close() pops its container first, so the bracket lines up
// with the line that opened it.
void Writer::newline_and_indent() {
    out_ += '\n';
    out_.append(2 * has_elements_.size(), ' ');
}

// Neither escapes nor checks `s`, which must already be the JSON text of one value.
void Writer::raw(std::string_view s) {
    before_value();
    out_ += s;
}

void Writer::close(char bracket) {
    // Needs an open container, and the caller must pair the brackets, since only the element flag
    // is kept. An empty container closes on the same line even in Pretty style.
    const bool had_elements = has_elements_.back();
    has_elements_.pop_back();
    if (had_elements && style_ == Style::Pretty)
        newline_and_indent();
    out_ += bracket;
}

void Writer::null() {
    raw("null");
}
void Writer::boolean(bool b) {
    raw(b ? "true" : "false");
}

void Writer::unsigned_integer(std::uint64_t v) {
    before_value();
    append_integer(out_, v);
}

void Writer::signed_integer(std::int64_t v) {
    before_value();
    append_integer(out_, v);
}

void Writer::float64(double v) {
    before_value();
    detail::append_f64(out_, v, exponents_);
}
void Writer::float32(float v) {
    before_value();
    detail::append_f32(out_, v, exponents_);
}

// Integers keep their own paths instead of passing through a double, which cannot hold every
// 64-bit value exactly.
void Writer::number(const Number& n) {
    switch (n.kind()) {
        case Number::Kind::Unsigned:
            unsigned_integer(n.unsigned_value());
            break;
        case Number::Kind::Negative:
            signed_integer(n.negative_value());
            break;
        case Number::Kind::Float:
            float64(n.float_value());
            break;
    }
}

void Writer::string(std::string_view s) {
    before_value();
    append_string(out_, s);
}

void Writer::begin_array() {
    reserve_first(out_);
    before_value();
    out_ += '[';
    // Pushed after before_value(), whose comma and indentation belong to the enclosing container.
    has_elements_.push_back(false);
}

void Writer::end_array() {
    close(']');
}

void Writer::begin_object() {
    reserve_first(out_);
    before_value();
    out_ += '{';
    has_elements_.push_back(false);
}

void Writer::key(std::string_view k) {
    string(k);
    out_ += style_ == Style::Pretty ? ": " : ":";
    // Set only after string(), whose own before_value() would otherwise consume the flag and skip
    // the comma between members. One value must follow.
    after_key_ = true;
}

void Writer::end_object() {
    close('}');
}

// Recurses once per nesting level, so stack use grows with the document's depth. Members are
// written in iteration order, with no check for duplicate keys.
void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            null();
            break;
        case Value::Kind::Bool:
            boolean(*v.if_bool());
            break;
        case Value::Kind::Number:
            number(*v.if_number());
            break;
        case Value::Kind::String:
            string(*v.if_string());
            break;
        case Value::Kind::Array:
            begin_array();
            for (const Value& element : *v.if_array())
                value(element);
            end_array();
            break;
        case Value::Kind::Object:
            begin_object();
            for (const Member& m : *v.if_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            break;
    }
}

}  // namespace zorvin::json

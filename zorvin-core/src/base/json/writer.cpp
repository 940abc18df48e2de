// The one JSON writer: byte-exact compact and pretty text.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "float_format.hpp"
#include "string_scan.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes written as they are: ASCII from the space up, but for '"' and '\'.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}();

// Whether all eight bytes of `word` are plain.
bool word_is_plain(std::uint64_t word) {
    return (detail::string_specials(word) | (word & zorvin::detail::kHighBits)) == 0;
}

// The escaped form of each ASCII byte that has one.
struct Escape {
    std::uint8_t length;
    char text[6];
};

constexpr std::array<Escape, 0x80> kEscapes = [] {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<Escape, 0x80> escapes{};
    for (int c = 0; c < 0x20; ++c)
        escapes[c] = {6, {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}};
    const std::pair<char, char> shortcuts[] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'},
                                               {'\n', 'n'}, {'\f', 'f'},  {'\r', 'r'}};
    for (const auto& [c, letter] : shortcuts)
        escapes[static_cast<unsigned char>(c)] = {2, {'\\', letter}};
    return escapes;
}();

// No byte takes more than six bytes written (an escape; U+FFFD for one bad
// byte is three).
constexpr std::size_t kMaxWrittenPerByte = 6;
// A long string is written in pieces of this many bytes, so the room made
// for the worst case stays small.
constexpr std::size_t kPiece = std::size_t{16} << 10;

// Writes the escaped text of the bytes from `p` on at `dst`, up to the first
// character that starts at or after `stop` (a character or a word begun
// before `stop` is finished, reading up to `end`); `p` moves past them.
char* write_escaped(const unsigned char*& p, const unsigned char* stop, const unsigned char* end,
                    char* dst) {
    while (p < stop) {
        if (end - p >= 8) {
            const std::uint64_t word = zorvin::detail::load_word(p);
            if (word_is_plain(word)) {
                std::memcpy(dst, &word, 8);
                dst += 8;
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (kPlain[c]) {
            *dst++ = static_cast<char>(c);
            ++p;
        } else if (c < 0x80) {
            std::memcpy(dst, kEscapes[c].text, sizeof kEscapes[c].text);
            dst += kEscapes[c].length;
            ++p;
        } else {
            const zorvin::detail::Utf8Sequence sequence = zorvin::detail::utf8_sequence(p, end);
            if (sequence.valid)
                std::memcpy(dst, p, sequence.length);
            else
                std::memcpy(dst, kReplacement.data(), kReplacement.size());
            dst += sequence.valid ? sequence.length : kReplacement.size();
            p += sequence.length;
        }
    }
    return dst;
}

// Strings up to this long that need no escape are copied between their
// quotes whole: most keys, ids, hashes and names of a record.
constexpr std::size_t kShortPlain = 128;

// Whether every byte of `s` is written as it is: eight bytes a step, the
// last eight (which may overlap the step before) ending the text.
bool all_plain(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* const end = p + s.size();
    if (s.size() < 8) {
        for (; p < end; ++p)
            if (!kPlain[*p])
                return false;
        return true;
    }
    for (; end - p > 8; p += 8)
        if (!word_is_plain(zorvin::detail::load_word(p)))
            return false;
    return word_is_plain(zorvin::detail::load_word(end - 8));
}

// `s` quoted, for a short `s` that needs no escape.
void append_plain(std::string& out, std::string_view s) {
    const std::size_t at = out.size();
    const std::size_t size = at + s.size() + 2;
    out.resize_and_overwrite(size, [&](char* buffer, std::size_t) {
        buffer[at] = '"';
        if (!s.empty())  // an empty view's data may be null, which memcpy may not be given
            std::memcpy(buffer + at + 1, s.data(), s.size());
        buffer[size - 1] = '"';
        return size;
    });
}

// `s` quoted and escaped in one pass that also checks its UTF-8, written
// straight into the buffer: plain ASCII eight bytes a step, an ill-formed
// sequence as U+FFFD (one per maximal subpart, as text::lossy_utf8 has it).
[[gnu::noinline]] void append_escaped(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* const end = p + s.size();
    bool first = true;
    do {
        const unsigned char* stop = p + std::min<std::size_t>(kPiece, end - p);
        const std::size_t at = out.size();
        // Room for the piece, the word or character that may run past its
        // end, and the quotes.
        const std::size_t room = kMaxWrittenPerByte * (static_cast<std::size_t>(stop - p) + 8) + 2;
        out.resize_and_overwrite(at + room, [&](char* buffer, std::size_t) {
            char* dst = buffer + at;
            if (first)
                *dst++ = '"';
            dst = write_escaped(p, stop, end, dst);
            if (p == end)
                *dst++ = '"';
            return static_cast<std::size_t>(dst - buffer);
        });
        first = false;
    } while (p != end);
}

// `s` as a JSON string; the common short plain text takes no escaping pass.
void append_string(std::string& out, std::string_view s) {
    if (s.size() <= kShortPlain && all_plain(s))
        append_plain(out, s);
    else
        append_escaped(out, s);
}

template <class Int>
void append_integer(std::string& out, Int v) {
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

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_elements_.empty())
        return;
    if (has_elements_.back())
        out_ += ',';
    has_elements_.back() = true;
    if (style_ == Style::Pretty)
        newline_and_indent();
}

void Writer::newline_and_indent() {
    out_ += '\n';
    out_.append(2 * has_elements_.size(), ' ');
}

void Writer::raw(std::string_view s) {
    before_value();
    out_ += s;
}

void Writer::close(char bracket) {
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
    after_key_ = true;
}

void Writer::end_object() {
    close('}');
}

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

// The one JSON writer: byte-exact compact and pretty text.
#include <charconv>

#include "zorvin/json.hpp"
#include "zorvin/text.hpp"

namespace zorvin::json {
namespace {

bool needs_escape(char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

void append_escaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of characters written as they are go in one piece.
        std::size_t run = i;
        while (run < s.size() && !needs_escape(s[run]))
            ++run;
        out.append(s.data() + i, run - i);
        if (run == s.size())
            break;
        const char c = s[run];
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
            default:
                out += "\\u00";
                out += kHex[(c >> 4) & 0xF];
                out += kHex[c & 0xF];
        }
        i = run + 1;
    }
    out += '"';
}

template <class Int>
void append_integer(std::string& out, Int v) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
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
    raw(format_f64(v, exponents_));
}
void Writer::float32(float v) {
    raw(format_f32(v, exponents_));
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
    // Text that is not UTF-8 would make output no reader accepts.
    if (text::is_valid_utf8(s))
        append_escaped(out_, s);
    else
        append_escaped(out_, text::lossy_utf8(s));
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    has_elements_.push_back(false);
}

void Writer::end_array() {
    close(']');
}

void Writer::begin_object() {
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

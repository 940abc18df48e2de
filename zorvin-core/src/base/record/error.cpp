// Every message text of the record layer, in one place.
#include <filesystem>

#include "zorvin/base/record.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::record {
namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; `none` when the list is empty.
std::string expected_list(std::span<const std::string_view> names, std::string_view none) {
    const auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    // `none` is used as it stands, without "expected" before it: a struct without fields gives
    // "unknown field `x`, there are no fields".
    if (names.empty())
        return std::string(none);
    if (names.size() == 1)
        return "expected " + quoted(names[0]);
    if (names.size() == 2)
        return "expected " + quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

}  // namespace

// The position stays unset here; syntax fills it from the JSON error, other errors get theirs
// through at.
Error::Error(Kind kind, std::string detail, Cause cause)
    : kind_(kind), detail_(std::move(detail)), cause_(std::move(cause)) {}

Error Error::syntax(json::Error error) {
    // Text left over after a complete value gets its own kind, so callers can tell it from
    // malformed JSON.
    const Kind kind = error.code() == json::Error::Code::TrailingCharacters
                          ? Kind::TrailingCharacters
                          : Kind::Syntax;
    // The JSON error is copied into the cause, not moved, because its position is still read on
    // the next line.
    Error out(kind, error.text(), error);
    out.position_ = error.position();
    return out;
}

Error Error::date_time(timefmt::Error error) {
    return Error(Kind::DateTime, std::string(error.message()), error);
}

// `found` is a phrase as built by the functions in namespace found, so integer 5 where a string is
// wanted reads "invalid type: integer `5`, expected a string".
Error Error::invalid_type(std::string_view found, std::string_view wanted) {
    return Error(Kind::InvalidType,
                 "invalid type: " + std::string(found) + ", expected " + std::string(wanted));
}

Error Error::invalid_value(std::string_view found, std::string_view wanted) {
    return Error(Kind::InvalidValue,
                 "invalid value: " + std::string(found) + ", expected " + std::string(wanted));
}

Error Error::invalid_length(std::size_t length, std::string_view wanted) {
    return Error(Kind::InvalidLength,
                 "invalid length " + std::to_string(length) + ", expected " + std::string(wanted));
}

// With fields a and b, key c gives "unknown field `c`, expected `a` or `b`".
Error Error::unknown_field(std::string_view key, std::span<const std::string_view> fields) {
    return Error(Kind::UnknownField, "unknown field `" + std::string(key) + "`, " +
                                         expected_list(fields, "there are no fields"));
}

Error Error::unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    return Error(Kind::UnknownVariant, "unknown variant `" + std::string(name) + "`, " +
                                           expected_list(variants, "there are no variants"));
}

Error Error::missing_field(std::string_view name) {
    return Error(Kind::MissingField, "missing field `" + std::string(name) + "`");
}

Error Error::duplicate_field(std::string_view name) {
    return Error(Kind::DuplicateField, "duplicate field `" + std::string(name) + "`");
}

Error Error::invalid_utf8_path() {
    return Error(Kind::InvalidUtf8Path, "path contains invalid UTF-8 characters");
}

std::string Error::message() const {
    if (!position_)
        return detail_;
    return detail_ + " at line " + std::to_string(position_->line) + " column " +
           std::to_string(position_->column);
}

// The first position wins, so an error already located deep inside a value is not moved by an
// outer caller. It works on an expiring error and moves it out, as TextCursor::fail does.
Error Error::at(json::Position position) && {
    if (!position_)
        position_ = position;
    return std::move(*this);
}

namespace found {

std::string null() {
    return "null";
}
std::string boolean(bool b) {
    return b ? "boolean `true`" : "boolean `false`";
}

// Integers are printed from their own accessors and not by way of a floating-point value, which
// could round large ones.
std::string number(const json::Number& n) {
    switch (n.kind()) {
        case json::Number::Kind::Unsigned:
            return "integer `" + std::to_string(n.unsigned_value()) + "`";
        case json::Number::Kind::Negative:
            return "integer `" + std::to_string(n.negative_value()) + "`";
        case json::Number::Kind::Float:
            break;
    }
    return "floating point `" + json::format_f64(n.float_value()) + "`";
}

// Quotes, backslashes and ASCII control characters are escaped, which keeps the quoted text
// unambiguous and on one line. Bytes from 0x80 up are copied unchanged.
std::string string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "string \"";
    for (const char c : s) {
        // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and
        // pass the test for control characters below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u{";
            if (byte >= 0x10)
                out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
            out += '}';
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string sequence() {
    return "sequence";
}
std::string map() {
    return "map";
}

// Scalars are shown with their value, arrays and objects by kind only, which keeps the message
// short however large they are. Each accessor is dereferenced only under its matching kind.
std::string of(const json::Value& v) {
    switch (v.kind()) {
        case json::Value::Kind::Null:
            return null();
        case json::Value::Kind::Bool:
            return boolean(*v.if_bool());
        case json::Value::Kind::Number:
            return number(*v.if_number());
        case json::Value::Kind::String:
            return string(*v.if_string());
        case json::Value::Kind::Array:
            return sequence();
        case json::Value::Kind::Object:
            break;
    }
    return map();
}

}  // namespace found

namespace detail {

std::string struct_text(std::string_view name) {
    return "struct " + std::string(name);
}

// One element takes the singular, other counts the plural: "struct P with 1 element", "struct P
// with 0 elements".
std::string struct_elements_text(std::string_view name, std::size_t n) {
    return struct_text(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// The full text is "invalid value: map, expected map with a single key".
Error enum_object_not_single() {
    return Error::invalid_value(found::map(), "map with a single key");
}

}  // namespace detail

// A path may hold arbitrary bytes, but JSON text must be valid UTF-8. The check comes before the
// write, so on failure nothing has been added to the writer.
std::expected<void, Error> write_path_text(json::Writer& w, std::string_view text) {
    if (!text::is_valid_utf8(text))
        return std::unexpected(Error::invalid_utf8_path());
    w.string(text);
    return {};
}

}  // namespace zorvin::record

/*
 * Compares JSON values and renders them as text for keys, pointers and messages. equal_values
 * walks two values in step and leaves numbers to compare_numbers. canonical_key instead walks one
 * value through append_key, building a string that doesn't depend on member order. The functions
 * keep no state between calls, and both walks recurse as deep as the values nest.
 */
#include "values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace zorvin::json_schema {
namespace {

using Kind = json::Number::Kind;

// An integral float within the range of i64/u64 as that integer, so that
// integers of either spelling share one canonical form.
std::string number_key(const json::Number& n) {
    switch (n.kind()) {
        case Kind::Unsigned:
            return std::to_string(n.unsigned_value());
        case Kind::Negative:
            return std::to_string(n.negative_value());
        case Kind::Float: {
            const double d = n.float_value();
            // Catches -0.0 as well, which equals 0.0 and so must share the key of the integer 0.
            if (d == 0.0)
                return "0";
            // Both bounds lie a little inside the 64-bit limits, because casting an out-of-range
            // double is undefined. -3.0 gives "-3", while 2.5 falls through to format_f64.
            if (std::trunc(d) == d && d >= -9.2e18 && d < 0.0)
                return std::to_string(static_cast<std::int64_t>(d));
            if (std::trunc(d) == d && d > 0.0 && d < 1.8e19)
                return std::to_string(static_cast<std::uint64_t>(d));
            return json::format_f64(d);
        }
    }
    return {};
}

void append_key(const json::Value& value, std::string& out) {
    switch (value.kind()) {
        case json::Value::Kind::Null:
            out += 'n';
            return;
        case json::Value::Kind::Bool:
            out += *value.if_bool() ? 't' : 'f';
            return;
        case json::Value::Kind::Number:
            // The marks set numbers apart from other kinds: 1 becomes "#1;" and [1, true] becomes
            // "[#1;,t,]".
            out += '#';
            out += number_key(*value.if_number());
            out += ';';
            return;
        case json::Value::Kind::String:
            out += json::to_string(value);
            return;
        case json::Value::Kind::Array:
            out += '[';
            for (const auto& element : *value.if_array()) {
                append_key(element, out);
                out += ',';
            }
            out += ']';
            return;
        case json::Value::Kind::Object: {
            std::vector<std::pair<std::string, std::string>> members;
            for (const auto& member : *value.if_object()) {
                std::string key;
                append_key(member.value, key);
                members.emplace_back(member.key, std::move(key));
            }
            // Sorting by member name makes {"b":1,"a":2} and {"a":2,"b":1} yield the same text.
            std::sort(members.begin(), members.end());
            out += '{';
            for (const auto& [key, member_key] : members) {
                out += json::to_string(json::Value(key));
                out += ':';
                out += member_key;
                out += ',';
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

std::partial_ordering compare_numbers(const json::Number& a, const json::Number& b) {
    // Integers don't go through double, which would merge 9007199254740992 and 9007199254740993.
    // Differing kinds settle the order by themselves, as a Negative lies below an Unsigned.
    if (a.kind() != Kind::Float && b.kind() != Kind::Float) {
        if (a.kind() != b.kind())
            return a.kind() == Kind::Negative ? std::partial_ordering::less
                                              : std::partial_ordering::greater;
        return a.kind() == Kind::Unsigned ? a.unsigned_value() <=> b.unsigned_value()
                                          : a.negative_value() <=> b.negative_value();
    }
    // A NaN on either side gives unordered, which equal_values reads as not equal.
    return a.to_double() <=> b.to_double();
}

bool is_integral(const json::Number& n) {
    if (n.kind() != Kind::Float)
        return true;
    const double d = n.float_value();
    // isfinite is needed because trunc leaves infinity unchanged.
    return std::isfinite(d) && std::trunc(d) == d;
}

bool equal_values(const json::Value& a, const json::Value& b) {
    // Equal kinds let the cases below dereference the if_ results of both sides. 1 and 1.0 are
    // both Number, so they get past this test.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
        case json::Value::Kind::Null:
            return true;
        case json::Value::Kind::Bool:
            return *a.if_bool() == *b.if_bool();
        case json::Value::Kind::Number:
            return compare_numbers(*a.if_number(), *b.if_number()) == 0;
        case json::Value::Kind::String:
            return *a.if_string() == *b.if_string();
        case json::Value::Kind::Array: {
            const auto& x = *a.if_array();
            const auto& y = *b.if_array();
            // The sizes go first because std::equal with three iterators reads as many elements of
            // y as x has.
            return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), equal_values);
        }
        case json::Value::Kind::Object: {
            const auto& x = *a.if_object();
            const auto& y = *b.if_object();
            // With equal sizes and distinct names, finding each member of x in b is enough; no
            // second pass over y is needed.
            if (x.size() != y.size())
                return false;
            for (const auto& member : x) {
                const json::Value* other = b.find(member.key);
                if (other == nullptr || !equal_values(member.value, *other))
                    return false;
            }
            return true;
        }
    }
    return false;
}

std::string canonical_key(const json::Value& value) {
    std::string out;
    append_key(value, out);
    return out;
}

std::size_t code_points(std::string_view utf8) {
    std::size_t count = 0;
    // Skips continuation bytes (10xxxxxx): "é" is C3 A9, and only C3 counts.
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string escape_pointer_token(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    // One pass over the input, so the "~" written for a "/" is not escaped again: "a/b~" gives
    // "a~1b~0".
    for (const char c : token) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

std::string_view type_name(const json::Value& value) {
    switch (value.kind()) {
        case json::Value::Kind::Null:
            return "null";
        case json::Value::Kind::Bool:
            return "boolean";
        case json::Value::Kind::Number:
            return is_integral(*value.if_number()) ? "integer" : "number";
        case json::Value::Kind::String:
            return "string";
        case json::Value::Kind::Array:
            return "array";
        case json::Value::Kind::Object:
            return "object";
    }
    return "value";
}

}  // namespace zorvin::json_schema

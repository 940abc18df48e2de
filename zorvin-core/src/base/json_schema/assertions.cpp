/*
 * Turns one schema keyword and its value into the check that will judge instances, or into an
 * error naming the keyword and its place. compile_assertion() handles format itself and passes the
 * rest to compile(), which tries the two tables first and then the remaining keywords by name.
 * Callers ask is_assertion() first, because compile() treats a keyword it does not recognise as
 * pattern. Success takes two forms: a check, or an empty optional when the keyword asks for
 * nothing.
 */
#include "assertions.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "formats.hpp"
#include "values.hpp"

namespace zorvin::json_schema {
namespace {

constexpr std::array<std::pair<std::string_view, check::Bound>, 4> kBounds{{
    {"minimum", check::Bound::Minimum},
    {"maximum", check::Bound::Maximum},
    {"exclusiveMinimum", check::Bound::ExclusiveMinimum},
    {"exclusiveMaximum", check::Bound::ExclusiveMaximum},
}};

constexpr std::array<std::pair<std::string_view, check::Count>, 6> kCounts{{
    {"minLength", check::Count::MinLength},
    {"maxLength", check::Count::MaxLength},
    {"minItems", check::Count::MinItems},
    {"maxItems", check::Count::MaxItems},
    {"minProperties", check::Count::MinProperties},
    {"maxProperties", check::Count::MaxProperties},
}};

// Keywords without a table of their own. A name added here also needs a branch in compile() or
// compile_assertion(), since compile() ends by taking whatever is left for a pattern.
constexpr std::array<std::string_view, 7> kOthers{"type",   "enum",        "const",   "pattern",
                                                  "format", "uniqueItems", "required"};

template <class Table>
auto lookup(const Table& table, std::string_view keyword)
    -> std::optional<typename Table::value_type::second_type> {
    // The result is an optional, so is_assertion() tests whether the name was found, not whether
    // the enumerator is zero.
    for (const auto& [name, value] : table)
        if (name == keyword)
            return value;
    return std::nullopt;
}

std::optional<std::uint8_t> type_bit(std::string_view name) {
    for (const auto& [bit, type] : kTypeNames)
        if (type == name)
            return bit;
    return std::nullopt;
}

// The value of a non-negative integer keyword (2.0 counts as 2).
std::optional<std::uint64_t> non_negative_integer(const json::Value& v) {
    const json::Number* n = v.if_number();
    if (n == nullptr || !is_integral(*n))
        return std::nullopt;
    if (n->kind() == json::Number::Kind::Unsigned)
        return n->unsigned_value();
    // The cap lies just under 2^64 (about 1.845e19), so the cast cannot overflow. 2.0 gives 2,
    // while -1.0 and 1e20 give nullopt.
    if (n->kind() == json::Number::Kind::Float && n->float_value() >= 0 &&
        n->float_value() < 1.8e19)
        return static_cast<std::uint64_t>(n->float_value());
    return std::nullopt;
}

using Assertion = std::expected<std::optional<Check>, SchemaError>;

// Where a keyword sits, for the error of a value it cannot take.
struct KeywordAt {
    std::string_view keyword;
    // Held by reference: the string given to compile_assertion() must outlive this object.
    const std::string& location;

    std::unexpected<SchemaError> invalid(std::string why) const {
        return std::unexpected(
            SchemaError::invalid_keyword(std::string(keyword), location, std::move(why)));
    }
};

Assertion type_check(const json::Value& value, const KeywordAt& at) {
    std::uint8_t allowed = 0;
    auto add = [&](const json::Value& name) {
        const std::string* text = name.if_string();
        const auto bit = text ? type_bit(*text) : std::nullopt;
        // A bit already set means a repeated name, so ["null", "null"] fails at its second entry.
        // Distinct names are ORed together into one mask.
        if (!bit || (allowed & *bit))
            return false;
        allowed |= *bit;
        return true;
    };
    if (const json::Array* list = value.if_array()) {
        if (list->empty())
            return at.invalid("expected at least one type");
        for (const auto& name : *list)
            if (!add(name))
                return at.invalid("expected distinct type names");
    } else if (!add(value)) {
        return at.invalid("expected a type name or a list of them");
    }
    return check::Type{allowed};
}

Assertion required_check(const json::Value& value, const KeywordAt& at) {
    const json::Array* list = value.if_array();
    if (list == nullptr)
        return at.invalid("expected an array of strings");
    // An empty array is accepted and yields a check without names; a repeat such as ["id", "id"]
    // is refused.
    check::Required required;
    for (const auto& name : *list) {
        if (!name.if_string())
            return at.invalid("expected an array of strings");
        if (std::find(required.names.begin(), required.names.end(), *name.if_string()) !=
            required.names.end())
            return at.invalid("names repeat");
        required.names.push_back(*name.if_string());
    }
    return required;
}

// Everything but format, whose unknown names are an error of their own.
Assertion compile(const json::Value& value, const KeywordAt& at) {
    const std::string_view keyword = at.keyword;
    if (const auto bound = lookup(kBounds, keyword)) {
        const json::Number* limit = value.if_number();
        if (limit == nullptr)
            return at.invalid("expected a number");
        return check::NumberBound{*bound, *limit};
    }
    if (const auto count = lookup(kCounts, keyword)) {
        const auto limit = non_negative_integer(value);
        if (!limit)
            return at.invalid("expected a non-negative integer");
        return check::CountBound{*count, *limit};
    }
    if (keyword == "type")
        return type_check(value, at);
    if (keyword == "required")
        return required_check(value, at);
    if (keyword == "enum") {
        if (!value.if_array())
            return at.invalid("expected an array");
        return check::Enum{*value.if_array()};
    }
    if (keyword == "const")
        return check::Const{value};
    if (keyword == "uniqueItems") {
        if (!value.if_bool())
            return at.invalid("expected a boolean");
        // False is a success that holds an empty optional, so the caller adds no check for it.
        return *value.if_bool() ? std::optional<Check>(check::UniqueItems{}) : std::nullopt;
    }
    // pattern
    if (!value.if_string())
        return at.invalid("expected a string");
    // The pattern is compiled while the schema is built, so a bad one fails here with the pattern
    // compiler's own message and not at validation.
    auto pattern = compile_pattern(*value.if_string());
    if (!pattern)
        return at.invalid(pattern.error().message());
    return check::PatternCheck{std::move(*pattern)};
}

}  // namespace

bool is_assertion(std::string_view keyword) {
    return lookup(kBounds, keyword) || lookup(kCounts, keyword) ||
           std::find(kOthers.begin(), kOthers.end(), keyword) != kOthers.end();
}

std::expected<std::optional<Check>, SchemaError> compile_assertion(std::string_view keyword,
                                                                   const json::Value& value,
                                                                   const std::string& location,
                                                                   const BuildOptions& options) {
    const KeywordAt at{keyword, location};
    if (keyword != "format")
        return compile(value, at);
    const std::string* format = value.if_string();
    if (format == nullptr)
        return at.invalid("expected a string");
    // The string test comes before this one, so "format": 5 is an error even when formats are not
    // asserted. An unknown format name is an error only when they are.
    if (!options.assert_formats)
        return std::nullopt;
    const auto known = format_named(*format);
    if (!known)
        return std::unexpected(SchemaError::unknown_format(*format, location));
    return check::FormatCheck{*known};
}

}  // namespace zorvin::json_schema

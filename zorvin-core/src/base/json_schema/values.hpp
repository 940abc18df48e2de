// How JSON Schema compares instance values: numbers by their mathematical
// value whatever their kind (1 equals 1.0), objects regardless of member
// order, string lengths in code points.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

#include "zorvin/base/json.hpp"

namespace zorvin::json_schema {

// Exact for two integers; through doubles once a float is involved.
std::partial_ordering compare_numbers(const json::Number& a, const json::Number& b);

// Whether the number has no fraction (1.0 counts as an integer).
bool is_integral(const json::Number& n);

// Equality in the schema's sense.
bool equal_values(const json::Value& a, const json::Value& b);

// A text that two values share exactly when they are equal_values, so
// equality of many values goes through a sort instead of every pair.
std::string canonical_key(const json::Value& value);

// Code points of a valid UTF-8 text.
std::size_t code_points(std::string_view utf8);

// One reference token of a JSON Pointer: "~" as "~0", "/" as "~1".
std::string escape_pointer_token(std::string_view token);

// A type name of the value for messages ("integer" for integral numbers).
std::string_view type_name(const json::Value& value);

}  // namespace zorvin::json_schema

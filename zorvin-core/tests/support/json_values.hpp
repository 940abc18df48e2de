// Reading and writing the JSON texts the tests compare: a text parsed (a
// failure to parse fails the test), a string quoted, a string member read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "zorvin/base/json.hpp"

namespace zorvin::testing {

inline json::Value parse_json(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text.substr(0, 200);
    return value ? std::move(*value) : json::Value();
}

// `text` as a JSON string, quotes and escapes included.
inline std::string quoted(const std::string& text) {
    return json::to_string(json::Value(text));
}

// The string member `key` of `value`, which must have one.
inline std::string text_at(const json::Value& value, std::string_view key) {
    return *value.find(key)->if_string();
}

}  // namespace zorvin::testing

// Checks of the record readers: a text reads, or fails with a message that
// holds the expected words.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "zorvin/base/record.hpp"

namespace zorvin::testing {

// The reading error's message, or "" when `json` reads as T.
template <class T>
std::string read_error(std::string_view json) {
    auto read = record::from_json<T>(json);
    return read ? "" : read.error().message();
}

// `json` reads as T when `error` is empty, else fails with `error` in its message.
template <class T>
void expect_read(std::string_view json, std::string_view error) {
    const std::string message = read_error<T>(json);
    if (error.empty())
        EXPECT_EQ(message, "");
    else
        EXPECT_NE(message.find(error), std::string::npos) << message;
}

}  // namespace zorvin::testing

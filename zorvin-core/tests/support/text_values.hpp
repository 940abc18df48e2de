// Checks that a text type of our own keeps every one of `texts` unchanged
// through copies, moves and assignments over each of the others, as a
// std::string would: for the compact texts the records hold by the million.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::testing {

template <class Text>
void expect_value_semantics(const std::vector<std::string>& texts) {
    for (const std::string& original : texts) {
        SCOPED_TRACE(original.size());
        Text text = original;
        EXPECT_EQ(std::string_view(text), original);
        EXPECT_EQ(text.empty(), original.empty());
        Text copy = text;
        EXPECT_EQ(copy, original);
        Text moved = std::move(copy);
        EXPECT_EQ(moved, original);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a move leaves it empty
        // Assignment over each kind of text, in both directions.
        for (const std::string& other : texts) {
            Text target = other;
            EXPECT_EQ(target == std::string_view(text), other == original);
            target = text;
            EXPECT_EQ(target, original);
            Text source = other;
            target = std::move(source);
            EXPECT_EQ(target, other);
        }
        text = text;  // self-assignment keeps the text
        EXPECT_EQ(text, original);
    }
}

}  // namespace zorvin::testing

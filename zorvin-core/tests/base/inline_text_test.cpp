/*
 * Exercises a text type that keeps up to a fixed number of bytes inside the object and still takes
 * longer ones. The samples sit around the limit of 24 and go through copies, moves, assignments
 * and JSON, with std::string as the yardstick. Other cases pin where the bytes lie, the exact
 * object size, and the comparisons and conversions callers rely on.
 */
#include "zorvin/base/inline_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/text_values.hpp"

namespace {

using zorvin::InlineText;
using Text = InlineText<24>;

// Texts on both sides of the in-place limit: empty, short, exactly 24 bytes,
// one over, long, and with a NUL byte inside.
std::vector<std::string> sample_texts() {
    return {"",
            "a",
            "application/octet-stream",
            "application/octet-streamX",
            std::string(300, 'z'),
            std::string("nul\0inside", 10)};
}

TEST(InlineText, HoldsAnyTextThroughCopiesMovesAndAssignments) {
    zorvin::testing::expect_value_semantics<Text>(sample_texts());
    for (const std::string& original : sample_texts())
        EXPECT_EQ(Text(original).size(), original.size());
}

TEST(InlineText, ViewsPointIntoTheObjectAndStayValidWhileItIsUnchanged) {
    // 64 characters fill the limit exactly, so the text must still lie in the object.
    std::vector<std::optional<InlineText<64>>> hashes(3, std::string(64, 'c'));
    std::string_view in_place = *hashes[1];
    // The view's data must fall between the start of this element and the start of the next, which
    // no separately allocated buffer inside the vector's element could satisfy.
    EXPECT_GE(in_place.data(), reinterpret_cast<const char*>(&hashes[1]));
    EXPECT_LT(in_place.data(), reinterpret_cast<const char*>(&hashes[1] + 1));
    // Assigning to a neighbour neither moves nor changes element 1, so the view taken above must
    // still read the same.
    hashes[0] = std::string(64, 'd');
    EXPECT_EQ(in_place, std::string(64, 'c'));
}

TEST(InlineText, ReadsLikeAStdStringWhereCallersUseOne) {
    const Text text = "audio/mpeg";
    const std::string copy = text;
    EXPECT_EQ(copy, "audio/mpeg");
    EXPECT_EQ("type: " + text, "type: audio/mpeg");
    EXPECT_EQ(std::string("[") + text + "]", "[audio/mpeg]");
    EXPECT_TRUE(text == std::string("audio/mpeg"));
    EXPECT_TRUE(std::string("audio/mpeg") == text);
    EXPECT_TRUE(text < "audio/mpegz");
    EXPECT_TRUE(Text("b") > Text("a"));
    std::map<std::string, int> by_text;
    by_text[text] = 1;
    EXPECT_EQ(by_text.count("audio/mpeg"), 1u);
    std::ostringstream out;
    out << text;
    EXPECT_EQ(out.str(), "audio/mpeg");
    EXPECT_LT(text.compare("audio/z"), 0);
    EXPECT_EQ(text.compare("audio/mpeg"), 0);
    EXPECT_GT(text.compare("audio"), 0);
    const InlineText<16> narrower = text;  // another limit: the text is copied
    EXPECT_EQ(narrower, "audio/mpeg");

    std::optional<Text> absent;
    std::optional<Text> present = std::string("h");
    EXPECT_NE(absent, present);
    EXPECT_EQ(present, "h");
    // 40 bytes exceed the limit of 24, so the conversion between optionals is tried with a text
    // that does not fit in place.
    std::optional<std::string> from_scan = std::string(40, 'x');
    absent = std::move(from_scan);
    EXPECT_EQ(*absent, std::string(40, 'x'));
}

TEST(InlineText, SizeIsItsBytesAndALengthByte) {
    // 64 bytes of text and one for the length make 65. Alignment 1 avoids padding, so the optional
    // adds just its flag byte; an alignment of 8 would round 65 up to 72.
    EXPECT_EQ(sizeof(InlineText<64>), 65u);
    EXPECT_EQ(alignof(InlineText<64>), 1u);
    EXPECT_EQ(sizeof(std::optional<InlineText<64>>), 66u);
}

TEST(InlineText, JsonIsABareStringAndReadsBack) {
    for (const std::string& original : sample_texts()) {
        SCOPED_TRACE(original.size());
        const std::string json = *zorvin::record::to_json(Text(original));
        EXPECT_EQ(json, *zorvin::record::to_json(original));
        EXPECT_EQ(*zorvin::record::from_json<Text>(json), original);
    }
    // A number is refused, and with the same words as for std::string, so swapping the field type
    // does not change what users read.
    auto number = zorvin::record::from_json<Text>("5");
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().message(),
              zorvin::record::from_json<std::string>("5").error().message());
}

}  // namespace

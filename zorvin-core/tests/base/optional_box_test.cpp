/*
 * Checks that OptionalBox copies, compares and converts to JSON as std::optional would, while
 * taking up a single pointer. The first two tests work on the box directly. The third sends Holder
 * through the record layer, which takes the field names and the treatment of absent values from
 * the Describe specialisation.
 */
#include "zorvin/base/optional_box.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorvin/base/record.hpp"

namespace {

using zorvin::OptionalBox;

struct Holder {
    OptionalBox<std::vector<std::string>> words;
    OptionalBox<std::string> note;

    friend bool operator==(const Holder&, const Holder&) = default;
};

}  // namespace

template <>
struct zorvin::record::Describe<Holder> {
    static constexpr std::string_view name = "Holder";
    static constexpr auto fields =
        std::make_tuple(field("words", &Holder::words), omit_if_absent("note", &Holder::note));
};

namespace {

TEST(OptionalBox, CopiesAreDeepAndMovesTakeTheValue) {
    OptionalBox<std::vector<std::string>> a = std::vector<std::string>{"x"};
    OptionalBox<std::vector<std::string>> b = a;
    // If the copy shared storage with a, a's size would become 2 as well.
    b->push_back("y");
    EXPECT_EQ(a->size(), 1u);
    EXPECT_EQ(b->size(), 2u);
    a = b;
    EXPECT_EQ(a, b);
    // Equal contents at different addresses show that assignment copies the vector too.
    EXPECT_NE(&*a, &*b);
    OptionalBox<std::vector<std::string>> c = std::move(b);
    EXPECT_EQ(c->size(), 2u);
    c = std::nullopt;
    EXPECT_FALSE(c.has_value());
    EXPECT_EQ(c, std::nullopt);
}

TEST(OptionalBox, ComparesLikeAnOptional) {
    OptionalBox<std::string> empty;
    OptionalBox<std::string> text = std::string("a");
    EXPECT_NE(empty, text);
    EXPECT_EQ(text, std::string("a"));
    EXPECT_NE(empty, std::string("a"));
    EXPECT_EQ(text, std::optional<std::string>("a"));
    EXPECT_EQ(empty, std::optional<std::string>());
    std::optional<std::string> from_optional("b");
    empty = from_optional;
    EXPECT_EQ(*empty, "b");
    // A vector is larger than one pointer, so its contents must live outside the box.
    EXPECT_EQ(sizeof(OptionalBox<std::vector<std::string>>), sizeof(void*));
}

TEST(OptionalBox, RecordFormIsThatOfAnOptional) {
    Holder absent;
    EXPECT_EQ(*zorvin::record::to_json(absent), R"({"words":null})");
    Holder present{std::vector<std::string>{"a", "b"}, std::string("n")};
    const std::string json = *zorvin::record::to_json(present);
    EXPECT_EQ(json, R"({"words":["a","b"],"note":"n"})");
    EXPECT_EQ(*zorvin::record::from_json<Holder>(json), present);
    // The writer leaves an absent note out, yet the reader must also take an explicit null as
    // absent.
    EXPECT_EQ(*zorvin::record::from_json<Holder>(R"({"words":null,"note":null})"), absent);
}

}  // namespace

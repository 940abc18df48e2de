/*
 * Checks that OptionalInstant can stand in for std::optional<UtcInstant> without being larger than
 * the instant itself. The first test covers conversion both ways, comparison, ordering and reset.
 * The second passes Stamped through JSON in both directions, using its Describe specialisation,
 * and then rejects an impossible date.
 */
#include "zorvin/base/optional_instant.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zorvin::OptionalInstant;
using zorvin::timefmt::UtcInstant;

struct Stamped {
    OptionalInstant made;
    OptionalInstant used;

    friend bool operator==(const Stamped&, const Stamped&) = default;
};

}  // namespace

// The anonymous namespace is closed around this because a specialisation must be declared in a
// namespace that encloses the template.
template <>
struct zorvin::record::Describe<Stamped> {
    static constexpr std::string_view name = "Stamped";
    static constexpr auto fields =
        std::make_tuple(field("made", &Stamped::made), omit_if_absent("used", &Stamped::used));
};

namespace {

TEST(OptionalInstant, BehavesLikeAnOptionalInstant) {
    const UtcInstant noon{1'709'285'400, 0};
    const UtcInstant last{-1, 999'999'999};  // the latest nanosecond count an instant has
    OptionalInstant none;
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(none, std::nullopt);
    EXPECT_EQ(none, std::optional<UtcInstant>());
    EXPECT_EQ(none.value_or(noon), noon);
    // With no room for a separate flag, absence has to be encoded in the instant's own bytes.
    // These values, among them the all-zero instant, must not be mistaken for it.
    for (const UtcInstant instant : {noon, last, UtcInstant{}}) {
        SCOPED_TRACE(instant.seconds);
        OptionalInstant some = instant;
        ASSERT_TRUE(some.has_value());
        EXPECT_EQ(*some, instant);
        EXPECT_EQ(some, instant);
        EXPECT_EQ(some, std::optional<UtcInstant>(instant));
        EXPECT_NE(some, none);
        const std::optional<UtcInstant> back = some;
        EXPECT_EQ(back, instant);
        EXPECT_LT(none, some);  // absent first, as std::optional orders
        some.reset();
        EXPECT_EQ(some, none);
    }
    OptionalInstant from_optional = std::optional<UtcInstant>(noon);
    EXPECT_EQ(from_optional->seconds, noon.seconds);
    // Seconds weigh more than nanoseconds: last is -1 s plus 999,999,999 ns, one nanosecond before
    // 1970, so it sorts first despite its larger nanosecond part.
    EXPECT_LT(OptionalInstant(last), OptionalInstant(noon));
    EXPECT_EQ(sizeof(OptionalInstant), sizeof(UtcInstant));
}

TEST(OptionalInstant, JsonIsThatOfAnOptionalTime) {
    const struct {
        std::string name;
        Stamped value;
        std::string json;
    } rows[] = {
        {"both absent", {}, R"({"made":null})"},
        {"both present",
         {UtcInstant{1'709'285'400, 250'000'000}, UtcInstant{0, 1}},
         R"({"made":"2024-03-01T09:30:00.250Z","used":"1970-01-01T00:00:00.000000001Z"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(*zorvin::record::to_json(row.value), row.json);
        EXPECT_EQ(*zorvin::record::from_json<Stamped>(row.json), row.value);
    }
    // February 2024 has 29 days, so the 30th must be an error and not roll over to 1 March. The
    // missing "used" is not the cause, as the first row above reads without it.
    auto bad = zorvin::record::from_json<Stamped>(R"({"made":"2024-02-30T00:00:00Z"})");
    EXPECT_FALSE(bad);
}

}  // namespace

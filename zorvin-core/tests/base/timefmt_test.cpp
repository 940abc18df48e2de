/*
 * Formats, parses and converts UTC instants held as whole seconds plus nanoseconds, and checks the
 * results against fixed tables. The formatting rows turn civil fields into an instant and compare
 * three text forms. The parsing rows go the other way and format the parsed instant again, so they
 * rely on the formatter being right. Failures are compared by error kind. Day counts are walked
 * day by day, and the millisecond conversions are pinned on both sides of zero, where rounding
 * down and truncating give different answers.
 */
#include "zorvin/base/timefmt.hpp"

#include <gtest/gtest.h>

namespace zorvin::timefmt {
namespace {

// Builds an instant from civil fields, so a row can state its time the way its expected text shows
// it. The fraction is in nanoseconds: 250'000'000 is a quarter of a second.
UtcInstant at(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
              std::uint32_t ns = 0) {
    return from_civil({y, mo, d}, h, mi, s, ns);
}

// The plain and offset forms use no fraction, or the shortest of 3, 6 or 9 digits that loses
// nothing: 250'000'000 ns gives .250, 250'000 ns gives .000250 and 1 ns needs nine digits. The
// micros form has six digits in each row and cuts what lies below, so 1 ns becomes .000000 and
// 999'999'999 ns becomes .999999 without carrying into the next second.
TEST(TimefmtFormat, FractionDigitsFollowThePrecisionNeeded) {
    struct Row {
        UtcInstant instant;
        std::string z, offset, micros;
    };
    // Nanoseconds count forwards from the second, also before the epoch: {-1, 500'000'000} is half
    // a second before 1970, which prints as 23:59:59.500 and not with a negative fraction.
    const Row rows[] = {
        {at(2024, 3, 1, 9, 30, 0), "2024-03-01T09:30:00Z", "2024-03-01T09:30:00+00:00",
         "2024-03-01T09:30:00.000000Z"},
        {at(2024, 3, 1, 9, 30, 0, 250'000'000), "2024-03-01T09:30:00.250Z",
         "2024-03-01T09:30:00.250+00:00", "2024-03-01T09:30:00.250000Z"},
        {at(2024, 3, 1, 9, 30, 0, 250'000), "2024-03-01T09:30:00.000250Z",
         "2024-03-01T09:30:00.000250+00:00", "2024-03-01T09:30:00.000250Z"},
        {at(2024, 3, 1, 9, 30, 0, 1), "2024-03-01T09:30:00.000000001Z",
         "2024-03-01T09:30:00.000000001+00:00", "2024-03-01T09:30:00.000000Z"},
        {at(2025, 3, 1, 14, 5, 9, 120'000'000), "2025-03-01T14:05:09.120Z",
         "2025-03-01T14:05:09.120+00:00", "2025-03-01T14:05:09.120000Z"},
        {UtcInstant{0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00+00:00",
         "1970-01-01T00:00:00.000000Z"},
        {UtcInstant{-1, 500'000'000}, "1969-12-31T23:59:59.500Z", "1969-12-31T23:59:59.500+00:00",
         "1969-12-31T23:59:59.500000Z"},
        {at(0, 1, 1, 0, 0, 0), "0000-01-01T00:00:00Z", "0000-01-01T00:00:00+00:00",
         "0000-01-01T00:00:00.000000Z"},
        {at(9999, 12, 31, 23, 59, 59, 999'999'999), "9999-12-31T23:59:59.999999999Z",
         "9999-12-31T23:59:59.999999999+00:00", "9999-12-31T23:59:59.999999Z"},
        {at(2024, 2, 29, 12, 0, 0), "2024-02-29T12:00:00Z", "2024-02-29T12:00:00+00:00",
         "2024-02-29T12:00:00.000000Z"},
        // Years outside 0 to 9999 carry their sign and at least four digits.
        {at(-1, 12, 31, 23, 0, 5, 7'000'000), "-0001-12-31T23:00:05.007Z",
         "-0001-12-31T23:00:05.007+00:00", "-0001-12-31T23:00:05.007000Z"},
        {at(10000, 1, 1, 0, 0, 0), "+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00+00:00",
         "+10000-01-01T00:00:00.000000Z"},
        {at(-123456, 6, 15, 8, 9, 10), "-123456-06-15T08:09:10Z", "-123456-06-15T08:09:10+00:00",
         "-123456-06-15T08:09:10.000000Z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.z);
        EXPECT_EQ(format_rfc3339(row.instant), row.z);
        EXPECT_EQ(format_rfc3339_offset(row.instant), row.offset);
        EXPECT_EQ(format_rfc3339_micros(row.instant), row.micros);
    }
}

// The offset is subtracted to reach UTC: 11:30 at +02:00 is 09:30, and 00:30 at -01:30 is 02:00.
// That step may cross a day, the leap day or a year, and may leave the range 0 to 9999 that the
// four-digit input can state. Fraction digits past the ninth are dropped, not rounded.
TEST(TimefmtParse, AnyOffsetAndEverySeparatorReadIntoUtc) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"2024-03-01T11:30:00+02:00", "2024-03-01T09:30:00Z"},
        {"2024-03-01T09:30:00Z", "2024-03-01T09:30:00Z"},
        {"2024-03-01t09:30:00z", "2024-03-01T09:30:00Z"},
        {"2024-03-01 09:30:00Z", "2024-03-01T09:30:00Z"},
        {"2024-03-01T00:30:00-01:30", "2024-03-01T02:00:00Z"},
        {"2024-03-01T09:30:00.25Z", "2024-03-01T09:30:00.250Z"},
        {"2024-03-01T09:30:00.000250Z", "2024-03-01T09:30:00.000250Z"},
        {"2024-03-01T09:30:00.1234567891Z", "2024-03-01T09:30:00.123456789Z"},
        {"2024-02-29T23:00:00-01:00", "2024-03-01T00:00:00Z"},
        {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"},
        {"9999-12-31T23:59:59-01:00", "+10000-01-01T00:59:59Z"},
    };
    for (const auto& [text, utc] : rows) {
        SCOPED_TRACE(text);
        const auto parsed = parse_rfc3339(text);
        // The assertion must come before the dereference below, since reading the value of a
        // failed result is undefined behaviour.
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_EQ(format_rfc3339(*parsed), utc);
    }
}

// OutOfRange is for a field too large by itself, such as month 13, day 32 or second 60, so a leap
// second is refused. Impossible is for fields that are each in range but name no real day, such as
// 30 February. Text that stops after a complete date or a complete time is NotEnough, while text
// that stops inside a part, or is empty, is PrematureEnd.
TEST(TimefmtParse, EachFailureHasItsMessage) {
    using K = Error::Kind;
    const std::tuple<std::string_view, K, std::string_view> rows[] = {
        {"2024-13-01T00:00:00Z", K::OutOfRange, "input is out of range"},
        {"2024-03-01T24:00:00Z", K::OutOfRange, "input is out of range"},
        {"2024-03-01T09:60:00Z", K::OutOfRange, "input is out of range"},
        {"2024-03-01T09:30:60Z", K::OutOfRange, "input is out of range"},
        {"2024-03-32T09:30:00Z", K::OutOfRange, "input is out of range"},
        {"2024-03-01T09:30:00+24:00", K::OutOfRange, "input is out of range"},
        {"2024-02-30T00:00:00Z", K::Impossible, "no possible date and time matching input"},
        {"2023-02-29T00:00:00Z", K::Impossible, "no possible date and time matching input"},
        {"2024-04-31T00:00:00Z", K::Impossible, "no possible date and time matching input"},
        {"2024-03-01T09:30", K::PrematureEnd, "premature end of input"},
        {"2024-03-01T09:30:00+02", K::PrematureEnd, "premature end of input"},
        {"2024-03-01T09:30:00.", K::PrematureEnd, "premature end of input"},
        {"2024-03-01T09:30:00+02:", K::PrematureEnd, "premature end of input"},
        {"", K::PrematureEnd, "premature end of input"},
        {"2024-03-01T09:30:00Zjunk", K::TrailingInput, "trailing input"},
        {"2024-03-01T09:30:00+02:00:00", K::TrailingInput, "trailing input"},
        {"2024-03-01T09:30:00Z  ", K::TrailingInput, "trailing input"},
        // Only what RFC 3339 allows: no named zone, no blank before the zone,
        // no offset without its colon.
        {"2024-03-01 09:30:00 utc", K::InvalidCharacters, "input contains invalid characters"},
        {"2024-03-01T09:30:00UTC", K::InvalidCharacters, "input contains invalid characters"},
        {"2024-03-01T09:30:00 Z", K::InvalidCharacters, "input contains invalid characters"},
        {"2024-03-01T09:30:00+0200", K::InvalidCharacters, "input contains invalid characters"},
        {"2024-03-01", K::NotEnough, "input is not enough for unique date and time"},
        {"2024-03-01T09:30:00", K::NotEnough, "input is not enough for unique date and time"},
        {"202a-03-01T09:30:00Z", K::InvalidCharacters, "input contains invalid characters"},
        {"2024-03-01X09:30:00Z", K::InvalidCharacters, "input contains invalid characters"},
        {"2024-03-01T09:30:00.Z", K::InvalidCharacters, "input contains invalid characters"},
        {"2024-03-01T09:30:00Q", K::InvalidCharacters, "input contains invalid characters"},
        {"2024/03/01T09:30:00Z", K::InvalidCharacters, "input contains invalid characters"},
    };
    // Kind and message are compared separately, so a change of wording and a change of
    // classification show up as different failures.
    for (const auto& [text, kind, message] : rows) {
        SCOPED_TRACE(text);
        const auto parsed = parse_rfc3339(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind(), kind);
        EXPECT_EQ(parsed.error().message(), message);
    }
}

// This form wants one blank before the time and one before the offset, and an offset without a
// colon. The sign works as in the other parser: 11:30 at +0200 is 09:30 UTC.
TEST(TimefmtParse, BlankSeparatedCompactOffsetForm) {
    const auto read = parse_blank_compact_offset("2024-03-01 11:30:00 +0200");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(format_rfc3339(*read), "2024-03-01T09:30:00Z");
    EXPECT_EQ(format_rfc3339(parse_blank_compact_offset("2024-03-01 00:30:00 -0130").value()),
              "2024-03-01T02:00:00Z");
    using K = Error::Kind;
    // The two parsers do not share a grammar: the T and the colon that parse_rfc3339 takes are
    // invalid characters here, and the compact offset is invalid there.
    const std::pair<std::string_view, K> failures[] = {
        {"2024-03-01T11:30:00+02:00", K::InvalidCharacters},
        {"2024-03-01 11:30:00 +02:00", K::InvalidCharacters},
        {"2024-03-01 11:30:00+0200", K::InvalidCharacters},
        {"2024-03-01 11:30:00 +0200 ", K::TrailingInput},
        {"2024-02-30 11:30:00 +0200", K::Impossible},
    };
    for (const auto& [text, kind] : failures) {
        SCOPED_TRACE(text);
        const auto parsed = parse_blank_compact_offset(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind(), kind);
    }
}

// Day 0 is 1 January 1970. For 1 March 2000 the count is 30 * 365 + 7 leap days = 10'957 up to New
// Year, plus 31 + 29 days, which is 11'017.
TEST(TimefmtCivil, DaysRoundTripAcrossEras) {
    EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
    EXPECT_EQ(days_from_civil({2000, 3, 1}), 11'017);
    EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
    // The walk runs from about the year -220 to about 10183, so it passes the year 0 and many
    // whole 400-year leap cycles. The first date only serves as the predecessor of the next.
    CivilDate previous = civil_from_days(-800'000);
    for (std::int64_t day = -799'999; day <= 3'000'000; ++day) {
        const CivilDate date = civil_from_days(day);
        // Assertions end the walk at the first wrong day instead of reporting millions of failures
        // that follow from it.
        ASSERT_EQ(days_from_civil(date), day);
        // A round trip alone would accept two functions that are wrong in the same way, so each
        // date must also follow its predecessor: one day later in the same month, or day 1 after a
        // month's last day. 2024-03-01 passes after 2024-02-29 because that February has 29 days.
        const bool next_day = date.day == previous.day + 1 && date.month == previous.month;
        const bool next_month =
            date.day == 1 && previous.day == days_in_month(previous.year, previous.month);
        ASSERT_TRUE(next_day || next_month) << date.year << "-" << date.month << "-" << date.day;
        previous = date;
    }
}

TEST(TimefmtMilliseconds, ConversionsRoundTowardsEarlierAndDifferencesTruncate) {
    // Converting rounds down to keep nanoseconds non-negative: -1 ms is second -1 plus 999'000'000
    // ns, not second 0 minus something.
    EXPECT_EQ(from_milliseconds(-1), (UtcInstant{-1, 999'000'000}));
    EXPECT_EQ(from_milliseconds(1'500), (UtcInstant{1, 500'000'000}));
    EXPECT_EQ(to_milliseconds(UtcInstant{-1, 999'000'000}), -1);
    EXPECT_EQ(to_milliseconds(UtcInstant{1, 500'999'999}), 1'500);
    // The result is the second argument minus the first. It truncates towards zero, so a gap of
    // -0.5 ms gives 0, where rounding down would give -1.
    EXPECT_EQ(milliseconds_between(UtcInstant{1, 0}, UtcInstant{2, 500'000'000}), 1'500);
    EXPECT_EQ(milliseconds_between(UtcInstant{2, 0}, UtcInstant{1, 999'500'000}), 0);
    EXPECT_EQ(milliseconds_between(UtcInstant{2, 0}, UtcInstant{1, 0}), -1'000);
    // Seconds decide the order first and nanoseconds only break a tie, so {1, 999} comes before
    // {2, 0}.
    EXPECT_LT((UtcInstant{1, 5}), (UtcInstant{1, 6}));
    EXPECT_LT((UtcInstant{1, 999}), (UtcInstant{2, 0}));
    // This reads the real clock, so the lower bound fails on a machine whose date is set before
    // late 2023.
    const UtcInstant t = now();
    EXPECT_LT(t.nanoseconds, 1'000'000'000u);
    EXPECT_GT(t.seconds, 1'700'000'000);
}

}  // namespace
}  // namespace zorvin::timefmt

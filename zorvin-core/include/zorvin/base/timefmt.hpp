// Instants in UTC and their RFC 3339 text: the one time type of every stored
// and exchanged record (std::chrono's nanosecond clock spans too few years
// for the formats). Own civil-date arithmetic (days from 1970-01-01), so any
// year from 0000 to 9999 works without time-zone data.
//
// All functions are pure (except now()) and safe to call from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zorvin::timefmt {

// Seconds since 1970-01-01T00:00:00Z (negative before it) plus a fraction.
// Invariant: nanoseconds < 1'000'000'000.
struct UtcInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    friend constexpr auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

// The system clock's current time.
UtcInstant now();

// Milliseconds since the epoch, both ways (the fraction below a millisecond is
// dropped, rounding towards earlier times).
UtcInstant from_milliseconds(std::int64_t milliseconds);
std::int64_t to_milliseconds(UtcInstant instant);

// `to - from` in whole milliseconds, truncated towards zero.
std::int64_t milliseconds_between(UtcInstant from, UtcInstant to);

// A proleptic Gregorian calendar date; month 1..12, day 1..31.
struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;

    friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a valid date, and back.
std::int64_t days_from_civil(CivilDate date);
CivilDate civil_from_days(std::int64_t days);

// Days of `month` (1..12) in `year`.
unsigned days_in_month(std::int64_t year, unsigned month);

// The instant of a valid civil date and time of day in UTC (no range checks:
// callers pass fields they have checked).
UtcInstant from_civil(CivilDate date, unsigned hour, unsigned minute, unsigned second,
                      std::uint32_t nanoseconds = 0);

// "2024-03-01T09:30:00Z": seconds always, then a fraction only when the
// nanoseconds are not zero, with 3 digits for whole milliseconds, 6 for whole
// microseconds, else 9 (":00.250Z", ":00.000250Z", ":00.000000001Z").
std::string format_rfc3339(UtcInstant instant);

// The same with the offset written "+00:00" instead of "Z".
std::string format_rfc3339_offset(UtcInstant instant);

// Always six fraction digits and "Z": "2024-03-01T09:30:00.000000Z".
std::string format_rfc3339_micros(UtcInstant instant);

// Why a date-time text did not read. message() is the fixed text of each kind
// ("input is out of range", "no possible date and time matching input", ...).
class Error {
  public:
    enum class Kind {
        InvalidCharacters,  // a character where another was needed
        PrematureEnd,       // the text stops inside a field
        TrailingInput,      // anything after the zone, white space included
        OutOfRange,         // a field outside its range (month 13, hour 24)
        Impossible,         // fields in range that name no date (2024-02-30)
        NotEnough,          // a date or time without what must follow it
    };

    explicit Error(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    std::string_view message() const;

    friend bool operator==(const Error&, const Error&) = default;

  private:
    Kind kind_;
};

// Reads RFC 3339 text with any offset into UTC: date and time separated by
// "T", "t" or a blank (the separators RFC 3339 allows), the zone "Z", "z" or
// "+hh:mm"/"-hh:mm" right after the time, nothing after the zone (so
// "2024-03-01 09:30:00 utc" does not read). The fraction takes any number of
// digits, of which the first nine count. A leap second (":60") is
// OutOfRange: an instant cannot hold it.
std::expected<UtcInstant, Error> parse_rfc3339(std::string_view text);

// parse_rfc3339, and also the zone "UTC" in any ASCII case right after the
// time ("09:30:00UTC"): the reading of dates in stored reports, which allows
// it.
std::expected<UtcInstant, Error> parse_rfc3339_lenient(std::string_view text);

// Reads "YYYY-MM-DD hh:mm:ss +hhmm" (blanks between date, time and a
// colon-less offset; no fraction) into UTC: the form macOS metadata tools
// print dates in.
std::expected<UtcInstant, Error> parse_blank_compact_offset(std::string_view text);

}  // namespace zorvin::timefmt

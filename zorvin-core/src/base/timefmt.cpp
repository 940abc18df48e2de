// Civil-date arithmetic after Howard Hinnant's days_from_civil: eras of 400
// years make the Gregorian cycle exact for any year, negative ones included.
#include "zorvin/base/timefmt.hpp"

#include <algorithm>
#include <chrono>

#include "zorvin/base/try.hpp"

namespace zorvin::timefmt {
namespace {

// Turns instants, held as seconds since 1970-01-01 UTC plus nanoseconds that count forward, into
// RFC 3339 style text and back. Formatting splits the seconds into a day number and a time of day,
// and civil_from_days makes the date. Parsing moves one Scanner left to right through date, time,
// fraction and zone, then to_utc checks the whole and subtracts the offset. Both directions rest
// on floor_div, which keeps times before 1970 on the right day and their nanoseconds non-negative.
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

// Rounds toward negative infinity, where C++ division rounds toward zero. floor_div(-1, 86400) has
// q = 0 and remainder -1 with differing signs, so it gives -1: the second before 1970 belongs to
// day -1.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// 1900 is no leap year, 2000 is. Negative years work too, as only a remainder of zero is tested.
bool is_leap(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Digits written by hand: this runs for every time stamp of every stored
// file node, where printf's format parsing was a visible share.
char* put_digits(char* at, std::uint64_t value, int width) {
    // Fills from the right, so short values get leading zeros. Digits beyond `width` would be
    // dropped without notice; callers pass a width that fits.
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

int digit_count(std::uint64_t value) {
    int count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

// Four digits for years 0 to 9999; any other year signed, at least four.
char* put_year(char* at, std::int64_t year) {
    if (year >= 0 && year <= 9999)
        return put_digits(at, static_cast<std::uint64_t>(year), 4);
    *at++ = year < 0 ? '-' : '+';
    // Negating in unsigned arithmetic gives the right magnitude even for the lowest int64, whose
    // signed negation would overflow.
    const std::uint64_t magnitude =
        year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
    return put_digits(at, magnitude, std::max(4, digit_count(magnitude)));
}

// Date and time of day, then the fraction with `digits` digits (0 = none).
std::string format_with(UtcInstant t, int digits, std::string_view zone) {
    // The floor keeps second_of_day within 0 to 86399. For -1 seconds, days is -1 and
    // second_of_day 86399, which prints as 1969-12-31T23:59:59.
    const std::int64_t days = floor_div(t.seconds, kSecondsPerDay);
    const std::int64_t second_of_day = t.seconds - days * kSecondsPerDay;
    const CivilDate date = civil_from_days(days);
    // A sign and up to 20 year digits, "-MM-DDThh:mm:ss", ".nnnnnnnnn".
    char buf[64];
    char* at = put_year(buf, date.year);
    const auto field = [&at](char separator, std::uint64_t value) {
        *at++ = separator;
        at = put_digits(at, value, 2);
    };
    field('-', date.month);
    field('-', date.day);
    field('T', static_cast<std::uint64_t>(second_of_day / 3600));
    field(':', static_cast<std::uint64_t>(second_of_day / 60 % 60));
    field(':', static_cast<std::uint64_t>(second_of_day % 60));
    if (digits > 0) {
        char fraction[9];
        // All nine digits are written first because leading zeros count: 1500000 ns becomes
        // "001500000", and three digits of it give ".001". The rest is cut off, not rounded.
        // `digits` may be at most 9, the size of the array.
        put_digits(fraction, t.nanoseconds, 9);
        *at++ = '.';
        at = std::copy_n(fraction, digits, at);
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(at - buf) + zone.size());
    out.append(buf, at);
    out += zone;
    return out;
}

// The fewest of 3, 6 or 9 digits that hold the fraction exactly; 0 for none.
int fraction_digits(std::uint32_t nanoseconds) {
    if (nanoseconds == 0)
        return 0;
    // 500000000 takes 3 digits, 1000 takes 6 and 1500 takes 9.
    if (nanoseconds % 1'000'000 == 0)
        return 3;
    if (nanoseconds % 1'000 == 0)
        return 6;
    return 9;
}

// A left-to-right reader of the date-time text; each step reports the first
// thing that is wrong.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    // Neither next() nor skip() checks for the end, so callers test at_end() first. That also
    // keeps pos_ from passing the size, which take_ignoring_case relies on when it subtracts.
    char next() const { return text_[pos_]; }
    void skip() { ++pos_; }

    // Reads exactly `count` digits. On failure the position stays at the offending character;
    // nothing is rewound.
    std::expected<unsigned, Error> digits(std::size_t count) {
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (at_end())
                return std::unexpected(Error(Error::Kind::PrematureEnd));
            const char c = next();
            if (c < '0' || c > '9')
                return std::unexpected(Error(Error::Kind::InvalidCharacters));
            value = value * 10 + static_cast<unsigned>(c - '0');
            skip();
        }
        return value;
    }

    std::expected<unsigned, Error> field(std::size_t count, unsigned low, unsigned high) {
        auto value = digits(count);
        if (value && (*value < low || *value > high))
            return std::unexpected(Error(Error::Kind::OutOfRange));
        return value;
    }

    std::expected<void, Error> literal(char c) {
        if (at_end())
            return std::unexpected(Error(Error::Kind::PrematureEnd));
        if (next() != c)
            return std::unexpected(Error(Error::Kind::InvalidCharacters));
        skip();
        return {};
    }

    // Takes `word` (lower case) when the text goes on with it in any ASCII case.
    bool take_ignoring_case(std::string_view word) {
        // pos_ moves only after the whole word has matched, so a caller can try another reading
        // from the same place.
        if (text_.size() - pos_ < word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = text_[pos_ + i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower != word[i])
                return false;
        }
        pos_ += word.size();
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// ".123456789…": the first nine digits count, later ones are dropped.
std::expected<std::uint32_t, Error> read_fraction(Scanner& s) {
    if (s.at_end())
        return std::unexpected(Error(Error::Kind::PrematureEnd));
    if (s.next() < '0' || s.next() > '9')
        return std::unexpected(Error(Error::Kind::InvalidCharacters));
    std::uint32_t nanos = 0;
    int taken = 0;
    while (!s.at_end() && s.next() >= '0' && s.next() <= '9') {
        // Stopping at nine digits keeps the value below 1000000000, which fits 32 bits, while
        // further digits are still consumed.
        if (taken < 9) {
            nanos = nanos * 10 + static_cast<std::uint32_t>(s.next() - '0');
            ++taken;
        }
        s.skip();
    }
    // Scales a short fraction to nanoseconds: ".5" gives 5 after one digit, and eight more rounds
    // make it 500000000.
    for (; taken < 9; ++taken)
        nanos *= 10;
    return nanos;
}

// A numeric offset after its sign, as seconds east of UTC; `colon` between
// hours and minutes or nothing.
std::expected<std::int64_t, Error> read_numeric_offset(Scanner& s, char sign, bool colon) {
    const unsigned hours = ZORVIN_TRY(s.field(2, 0, 23));
    if (colon)
        ZORVIN_TRY_VOID(s.literal(':'));
    const unsigned minutes = ZORVIN_TRY(s.field(2, 0, 59));
    // "+02:30" gives 2 * 3600 + 30 * 60 = 9000, and "-02:30" gives -9000.
    const std::int64_t offset = static_cast<std::int64_t>(hours) * 3600 + minutes * 60;
    return sign == '-' ? -offset : offset;
}

// The zone as seconds east of UTC: "Z", "z" or "+hh:mm"/"-hh:mm".
std::expected<std::int64_t, Error> read_rfc3339_offset(Scanner& s) {
    // A zone that is absent is NotEnough; one cut short after its sign is PrematureEnd, from
    // digits().
    if (s.at_end())
        return std::unexpected(Error(Error::Kind::NotEnough));
    const char c = s.next();
    if (c == 'Z' || c == 'z') {
        s.skip();
        return 0;
    }
    if (c != '+' && c != '-')
        return std::unexpected(Error(Error::Kind::InvalidCharacters));
    s.skip();
    return read_numeric_offset(s, c, true);
}

// "+hhmm"/"-hhmm".
std::expected<std::int64_t, Error> read_compact_offset(Scanner& s) {
    if (s.at_end())
        return std::unexpected(Error(Error::Kind::NotEnough));
    const char c = s.next();
    if (c != '+' && c != '-')
        return std::unexpected(Error(Error::Kind::InvalidCharacters));
    s.skip();
    return read_numeric_offset(s, c, false);
}

// The clock time as written, before the offset is applied. The fraction travels separately.
struct LocalDateTime {
    CivilDate date;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// "YYYY-MM-DD", one of `separators`, "hh:mm:ss".
std::expected<LocalDateTime, Error> read_date_time(Scanner& s, std::string_view separators) {
    LocalDateTime t;
    // Exactly four digits and no sign, so the signed years put_year writes outside 0 to 9999
    // cannot be read back.
    t.date.year = ZORVIN_TRY(s.digits(4));
    ZORVIN_TRY_VOID(s.literal('-'));
    t.date.month = ZORVIN_TRY(s.field(2, 1, 12));
    ZORVIN_TRY_VOID(s.literal('-'));
    // Only the widest range is checked here; to_utc compares the day with the real length of the
    // month.
    t.date.day = ZORVIN_TRY(s.field(2, 1, 31));
    if (s.at_end())
        return std::unexpected(Error(Error::Kind::NotEnough));
    if (separators.find(s.next()) == std::string_view::npos)
        return std::unexpected(Error(Error::Kind::InvalidCharacters));
    s.skip();
    t.hour = ZORVIN_TRY(s.field(2, 0, 23));
    ZORVIN_TRY_VOID(s.literal(':'));
    t.minute = ZORVIN_TRY(s.field(2, 0, 59));
    ZORVIN_TRY_VOID(s.literal(':'));
    // A leap second written as 60 is refused as OutOfRange.
    t.second = ZORVIN_TRY(s.field(2, 0, 59));
    return t;
}

// The instant of a local time read whole at `offset` seconds east of UTC.
std::expected<UtcInstant, Error> to_utc(const Scanner& s, const LocalDateTime& t,
                                        std::uint32_t nanos, std::int64_t offset) {
    // Checked before the date, so text with both a bad day and extra characters reports
    // TrailingInput.
    if (!s.at_end())
        return std::unexpected(Error(Error::Kind::TrailingInput));
    // Needed because from_civil does not reject such days: 2023-02-30 would quietly become March
    // 2. The month is already known to be 1 to 12, as days_in_month requires.
    if (t.date.day > days_in_month(t.date.year, t.date.month))
        return std::unexpected(Error(Error::Kind::Impossible));
    UtcInstant local = from_civil(t.date, t.hour, t.minute, t.second, nanos);
    // Clocks east of UTC run ahead, so the offset is subtracted: 12:00 at +02:00 is 10:00 UTC.
    local.seconds -= offset;
    return local;
}

}  // namespace

std::string_view Error::message() const {
    switch (kind_) {
        case Kind::InvalidCharacters:
            return "input contains invalid characters";
        case Kind::PrematureEnd:
            return "premature end of input";
        case Kind::TrailingInput:
            return "trailing input";
        case Kind::OutOfRange:
            return "input is out of range";
        case Kind::Impossible:
            return "no possible date and time matching input";
        case Kind::NotEnough:
            return "input is not enough for unique date and time";
    }
    // Reached only when kind_ matches none of the cases.
    return "";
}

UtcInstant now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // Flooring leaves a remainder of 0 to 999999999 even for a clock set before 1970.
    const std::int64_t seconds = floor_div(nanos, kNanosPerSecond);
    return {seconds, static_cast<std::uint32_t>(nanos - seconds * kNanosPerSecond)};
}

UtcInstant from_milliseconds(std::int64_t milliseconds) {
    // For -1 ms the floor is -1 second, and the remainder of 999 ms becomes 999000000 ns.
    const std::int64_t seconds = floor_div(milliseconds, 1000);
    return {seconds, static_cast<std::uint32_t>((milliseconds - seconds * 1000) * kNanosPerMilli)};
}

std::int64_t to_milliseconds(UtcInstant instant) {
    // Parts of a millisecond are dropped toward the earlier time, as the nanoseconds count forward
    // from the second.
    return instant.seconds * 1000 + instant.nanoseconds / kNanosPerMilli;
}

std::int64_t milliseconds_between(UtcInstant from, UtcInstant to) {
    // Subtracts before dividing: from 0.9 ms to 1.1 ms is 0, where subtracting rounded
    // milliseconds would give 1. The cast makes the nanosecond difference signed. The gap in
    // nanoseconds must fit int64, about 292 years either way.
    const std::int64_t nanos = (to.seconds - from.seconds) * kNanosPerSecond +
                               (static_cast<std::int64_t>(to.nanoseconds) - from.nanoseconds);
    // Truncates toward zero, so a gap of -1.5 ms gives -1.
    return nanos / kNanosPerMilli;
}

std::int64_t days_from_civil(CivilDate date) {
    // Years are counted from March, which puts the leap day last. January and February therefore
    // belong to the year before.
    const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t m = date.month;
    // (153 * m + 2) / 5 is the number of days before a month counted from March: 0 for March, 31
    // for April, 61 for May.
    const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 1970-01-01 gives y = 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080; 4
    // * 146097 + 135080 - 719468 is 0.
    return era * 146'097 + day_of_era - 719'468;
}

CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t day_of_era = z - era * 146'097;
    // Takes out the leap days so that dividing by 365 is exact. The last term matters on the era's
    // final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Inverts the month formula of days_from_civil. Day 0 has day_of_year 306, so mp is 10, the
    // day 1 and the month January, which moves the year on to 1970.
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap(year))
        return 29;
    // The month must be 1 to 12, since it indexes the table directly.
    return kDays[month - 1];
}

UtcInstant from_civil(CivilDate date, unsigned hour, unsigned minute, unsigned second,
                      std::uint32_t nanoseconds) {
    return {days_from_civil(date) * kSecondsPerDay + hour * 3600 + minute * 60 + second,
            nanoseconds};
}

std::string format_rfc3339(UtcInstant instant) {
    return format_with(instant, fraction_digits(instant.nanoseconds), "Z");
}

std::string format_rfc3339_offset(UtcInstant instant) {
    // The instant is already in UTC, so only the suffix differs from format_rfc3339.
    return format_with(instant, fraction_digits(instant.nanoseconds), "+00:00");
}

std::string format_rfc3339_micros(UtcInstant instant) {
    // Always six digits, even for a whole second; 1500 ns prints as ".000001".
    return format_with(instant, 6, "Z");
}

std::expected<UtcInstant, Error> parse_rfc3339(std::string_view text) {
    Scanner s(text);
    const LocalDateTime t = ZORVIN_TRY(read_date_time(s, "Tt "));
    std::uint32_t nanos = 0;
    if (!s.at_end() && s.next() == '.') {
        s.skip();
        nanos = ZORVIN_TRY(read_fraction(s));
    }
    const std::int64_t offset = ZORVIN_TRY(read_rfc3339_offset(s));
    // "2024-01-01T00:00:00.5+02:00" arrives with nanos 500000000 and offset 7200, and becomes
    // 22:00:00.5 on the day before.
    return to_utc(s, t, nanos, offset);
}

std::expected<UtcInstant, Error> parse_rfc3339_lenient(std::string_view text) {
    Scanner s(text);
    const LocalDateTime t = ZORVIN_TRY(read_date_time(s, "Tt "));
    std::uint32_t nanos = 0;
    if (!s.at_end() && s.next() == '.') {
        s.skip();
        nanos = ZORVIN_TRY(read_fraction(s));
    }
    // Tried first because read_rfc3339_offset would refuse the "u"; on no match nothing is
    // consumed and "Z" or an offset can still follow. No blank is skipped, so the word must touch
    // the time.
    if (s.take_ignoring_case("utc"))
        return to_utc(s, t, nanos, 0);
    const std::int64_t offset = ZORVIN_TRY(read_rfc3339_offset(s));
    return to_utc(s, t, nanos, offset);
}

std::expected<UtcInstant, Error> parse_blank_compact_offset(std::string_view text) {
    Scanner s(text);
    const LocalDateTime t = ZORVIN_TRY(read_date_time(s, " "));
    // No fraction is accepted: a "." after the seconds fails here as an invalid character.
    ZORVIN_TRY_VOID(s.literal(' '));
    const std::int64_t offset = ZORVIN_TRY(read_compact_offset(s));
    return to_utc(s, t, 0, offset);
}

}  // namespace zorvin::timefmt

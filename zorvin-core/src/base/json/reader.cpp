// The pull parser: one pass, positions computed only when an error needs one.
// Each error is placed either at the last byte read or at the byte that could
// not be taken, whichever says better where reading stopped.
#include <algorithm>
#include <bit>
#include <charconv>
#include <functional>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "string_scan.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::json {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The first byte tells the length and each later byte carries six bits: U+00E9 becomes 0xC0 | 3
// and 0x80 | 0x29, so 0xC3 0xA9. The value must be no surrogate, which read_escape sees to.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Whether a float literal out of double's range is too large (else it is too
// small and reads as zero): the decimal exponent of its first significant
// digit plus the written exponent decides.
bool overflows(std::string_view literal) {
    if (literal.front() == '-')
        literal.remove_prefix(1);
    const std::size_t e = literal.find_first_of("eE");
    const std::string_view mantissa = literal.substr(0, e);
    const std::size_t point = mantissa.find('.');
    const std::string_view integer = mantissa.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // The power of ten of the first nonzero digit: 2 for "123.4", and -2 for "0.05", where one
    // zero precedes the 5 in the fraction.
    long long lead = 0;
    if (const std::size_t nz = integer.find_first_not_of('0'); nz != std::string_view::npos) {
        lead = static_cast<long long>(integer.size() - nz) - 1;
    } else {
        const std::size_t fz = fraction.find_first_not_of('0');
        // A mantissa of zeros stays zero under any exponent, so "0e999" is not too large.
        if (fz == std::string_view::npos)
            return false;
        lead = -static_cast<long long>(fz) - 1;
    }
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = literal.substr(e + 1);
        const bool negative = digits.front() == '-';
        if (digits.front() == '+' || negative)
            digits.remove_prefix(1);
        const auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        // An exponent too long for long long outweighs the mantissa, so its sign alone decides.
        if (ec == std::errc::result_out_of_range)
            return !negative;
        if (negative)
            exponent = -exponent;
    }
    // The sign is enough because the literal is already known to be out of range: "1e400" gives
    // 400, "0.001e-400" gives -403.
    return lead + exponent > 0;
}

}  // namespace

std::string Error::text() const {
    switch (code_) {
        case Code::EofWhileParsingList:
            return "EOF while parsing a list";
        case Code::EofWhileParsingObject:
            return "EOF while parsing an object";
        case Code::EofWhileParsingString:
            return "EOF while parsing a string";
        case Code::EofWhileParsingValue:
            return "EOF while parsing a value";
        case Code::ExpectedColon:
            return "expected `:`";
        case Code::ExpectedListCommaOrEnd:
            return "expected `,` or `]`";
        case Code::ExpectedObjectCommaOrEnd:
            return "expected `,` or `}`";
        case Code::ExpectedSomeIdent:
            return "expected ident";
        case Code::ExpectedSomeValue:
            return "expected value";
        case Code::InvalidEscape:
            return "invalid escape";
        case Code::InvalidNumber:
            return "invalid number";
        case Code::NumberOutOfRange:
            return "number out of range";
        case Code::InvalidUnicodeCodePoint:
            return "invalid unicode code point";
        case Code::ControlCharacterWhileParsingString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Code::KeyMustBeAString:
            return "key must be a string";
        case Code::LoneLeadingSurrogateInHexEscape:
            return "lone leading surrogate in hex escape";
        case Code::TrailingComma:
            return "trailing comma";
        case Code::TrailingCharacters:
            return "trailing characters";
        case Code::RecursionLimitExceeded:
            return "recursion limit exceeded";
        case Code::DuplicateField:
            return "duplicate field `" + detail_ + "`";
    }
    return {};
}

std::string Error::message() const {
    return text() + " at line " + std::to_string(position_.line) + " column " +
           std::to_string(position_.column);
}

// Moves index_ to the first byte that is not blank and returns that byte without taking it; at the
// end of the text there is nothing to return.
std::optional<char> TextReader::peek_past_space() {
#if defined(__SSE2__)
    // Pretty text: a line break and its indentation, sixteen bytes a step.
    const auto blank = [](__m128i bytes, char c) {
        return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
    };
    // The subtraction is unsigned, so it relies on index_ never lying past the end of the text.
    while (text_.size() - index_ >= 16) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + index_));
        const __m128i blanks = _mm_or_si128(_mm_or_si128(blank(bytes, ' '), blank(bytes, '\n')),
                                            _mm_or_si128(blank(bytes, '\t'), blank(bytes, '\r')));
        const auto blank_bits = static_cast<unsigned>(_mm_movemask_epi8(blanks));
        if (blank_bits != 0xffff) {
            // Bit i stands for byte i, so the trailing ones count the blanks in front. A line
            // break, four spaces and a quote set bits 0 to 4, and index_ moves by five.
            index_ += static_cast<std::size_t>(std::countr_one(blank_bits));
            return text_[index_];
        }
        index_ += 16;
    }
#endif
    while (index_ < text_.size()) {
        const char c = text_[index_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return c;
        ++index_;
    }
    return std::nullopt;
}

namespace {
Position position_of(std::string_view text, std::size_t index) {
    const std::string_view before = text.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    return {lines + 1, index - line_start};
}
}  // namespace

Position TextReader::position() const {
    return position_of(text_, index_);
}

// Gives the place of the byte at index_, as though it had been taken. At the end of the text there
// is no such byte, so the place of the last one is given.
Position TextReader::peek_position() const {
    return position_of(text_, std::min(index_ + 1, text_.size()));
}

// Suits a byte that has already been taken; error_ahead is for one that was only looked at. Mixing
// them up shifts the reported column by one.
Error TextReader::error_here(Error::Code code, std::string detail) const {
    return Error(code, position(), std::move(detail));
}

Error TextReader::error_ahead(Error::Code code) const {
    return Error(code, peek_position());
}

// The caller has already taken the first letter, so `rest` is the word without it.
std::expected<void, Error> TextReader::read_ident(std::string_view rest) {
    if (text_.substr(index_, rest.size()) == rest) {
        index_ += rest.size();
        return {};
    }
    // Where it goes wrong decides the error and its place.
    for (const char expected : rest) {
        // For "nuxl" the x is taken before the error is made, giving column 3; for "nu" the text
        // ends first, at column 2.
        if (index_ == text_.size())
            return std::unexpected(error_here(Error::Code::EofWhileParsingValue));
        if (text_[index_++] != expected)
            return std::unexpected(error_here(Error::Code::ExpectedSomeIdent));
    }
    return {};
}

std::expected<void, Error> TextReader::read_null() {
    // An empty optional also differs from 'n', so the end of the text gives ExpectedSomeValue
    // here. skip_value and read_tree test for the end beforehand and report it as such.
    if (peek() != 'n')
        return std::unexpected(error_ahead(Error::Code::ExpectedSomeValue));
    ++index_;
    return read_ident("ull");
}

std::expected<bool, Error> TextReader::read_bool() {
    const std::optional<char> c = peek();
    if (c != 't' && c != 'f')
        return std::unexpected(error_ahead(Error::Code::ExpectedSomeValue));
    ++index_;
    ZORVIN_TRY_VOID(read_ident(*c == 't' ? "rue" : "alse"));
    return *c == 't';
}

// The grammar is walked by hand first, because std::from_chars would also take forms JSON forbids,
// such as "01" or "1.". Reading stops at the first byte that cannot continue the number; whether
// that byte may follow is left to the next call.
std::expected<Number, Error> TextReader::read_number() {
    const std::optional<char> c = peek();
    if (!c || (*c != '-' && !is_digit(*c)))
        return std::unexpected(error_ahead(Error::Code::ExpectedSomeValue));
    const std::size_t start = index_;
    const bool negative = *c == '-';
    if (negative)
        ++index_;
    const auto at_digit = [&] { return index_ < text_.size() && is_digit(text_[index_]); };

    // A minus sign alone at the end of the text is an unfinished value, not an invalid number.
    if (index_ == text_.size())
        return std::unexpected(error_here(Error::Code::EofWhileParsingValue));
    const char first = text_[index_++];
    if (first == '0') {
        // One leading zero only.
        if (at_digit())
            return std::unexpected(error_ahead(Error::Code::InvalidNumber));
    } else if (is_digit(first)) {
        while (at_digit())
            ++index_;
    } else {
        return std::unexpected(error_here(Error::Code::InvalidNumber));
    }
    const std::size_t integer_end = index_;

    bool is_float = false;
    if (index_ < text_.size() && text_[index_] == '.') {
        ++index_;
        // A point needs a digit after it: "1.x" is invalid at the x, while "1." at the end of the
        // text counts as cut short.
        if (!at_digit())
            return std::unexpected(error_ahead(index_ == text_.size()
                                                   ? Error::Code::EofWhileParsingValue
                                                   : Error::Code::InvalidNumber));
        while (at_digit())
            ++index_;
        is_float = true;
    }
    if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
        ++index_;
        if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-'))
            ++index_;
        if (index_ == text_.size())
            return std::unexpected(error_here(Error::Code::EofWhileParsingValue));
        if (!at_digit()) {
            // The bad byte is stepped over so that error_here points at it.
            ++index_;
            return std::unexpected(error_here(Error::Code::InvalidNumber));
        }
        while (at_digit())
            ++index_;
        is_float = true;
    }

    const std::string_view literal = text_.substr(start, index_ - start);
    if (!is_float) {
        // The sign is left out because std::from_chars takes no minus for an unsigned type.
        const std::string_view digits =
            text_.substr(start + (negative ? 1 : 0), integer_end - start - (negative ? 1 : 0));
        std::uint64_t magnitude = 0;
        // An integer above 2^64 - 1 sets ec and goes on to the float conversion below, so
        // 18446744073709551616 is read as a float rather than refused.
        const auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec == std::errc()) {
            if (!negative)
                return Number::of_unsigned(magnitude);
            // This is 2^63, the size of the lowest int64 value, which has no positive counterpart
            // in that type. Negating while still unsigned therefore avoids signed overflow: 0 - 5
            // wraps round and the cast gives -5.
            constexpr auto kMinMagnitude =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            // -0 and integers below i64 become floats, as other readers do.
            if (magnitude != 0 && magnitude <= kMinMagnitude)
                return Number::of_signed(static_cast<std::int64_t>(0 - magnitude));
        }
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // The same error code covers too large and too small and leaves value unset, so the literal
    // itself has to tell which it was.
    if (ec == std::errc::result_out_of_range) {
        if (overflows(literal))
            return std::unexpected(error_here(Error::Code::NumberOutOfRange));
        // The zero keeps its sign: "-1e-400" reads as -0.0.
        value = negative ? -0.0 : 0.0;
    }
    return Number::of_float(value);
}

// Starts just past the "u" and takes four digits, highest first: "20ac" grows through 0x2, 0x20
// and 0x20a to 0x20ac. A wrong character is taken before the error, so the error lies on it.
std::expected<char32_t, Error> TextReader::read_hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (index_ == text_.size())
            return std::unexpected(error_here(Error::Code::EofWhileParsingString));
        const char c = text_[index_++];
        value <<= 4;
        if (is_digit(c))
            value |= static_cast<char32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<char32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<char32_t>(c - 'A' + 10);
        else
            return std::unexpected(error_here(Error::Code::InvalidEscape));
    }
    return value;
}

// Starts just past the backslash, takes the whole escape and appends what it stands for to `out`.
std::expected<void, Error> TextReader::read_escape(std::string& out) {
    if (index_ == text_.size())
        return std::unexpected(error_here(Error::Code::EofWhileParsingString));
    const char c = text_[index_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return {};
        case 'b':
            out += '\b';
            return {};
        case 'f':
            out += '\f';
            return {};
        case 'n':
            out += '\n';
            return {};
        case 'r':
            out += '\r';
            return {};
        case 't':
            out += '\t';
            return {};
        case 'u':
            break;
        default:
            return std::unexpected(error_here(Error::Code::InvalidEscape));
    }
    char32_t cp = ZORVIN_TRY(read_hex4());
    // The second half of a surrogate pair cannot come first.
    if (cp >= 0xDC00 && cp <= 0xDFFF)
        return std::unexpected(error_here(Error::Code::InvalidUnicodeCodePoint));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (text_.substr(index_, 2) != "\\u") {
            // Nothing left, or just a backslash, means the text ended inside the pair; other bytes
            // mean the second half is missing.
            if (text_.substr(index_) == "" || text_.substr(index_) == "\\")
                return std::unexpected(error_here(Error::Code::EofWhileParsingString));
            return std::unexpected(error_here(Error::Code::LoneLeadingSurrogateInHexEscape));
        }
        index_ += 2;
        const char32_t low = ZORVIN_TRY(read_hex4());
        if (low < 0xDC00 || low > 0xDFFF)
            return std::unexpected(error_here(Error::Code::LoneLeadingSurrogateInHexEscape));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
}

namespace {

// `word` with only its first `count` bytes in text order kept (count < 8).
std::uint64_t first_bytes(std::uint64_t word, std::size_t count) {
    // The first bytes in text order are the low bits here: a count of 3 gives the mask 0xffffff. A
    // count of 8 would shift by the full width, which is undefined.
    if constexpr (std::endian::native == std::endian::little)
        return word & ((std::uint64_t{1} << (8 * count)) - 1);
    else
        return count == 0 ? 0 : word & ~(~std::uint64_t{0} >> (8 * count));
}

}  // namespace

// Moves index_ to the next quote, backslash or control byte, or to the end of the text, and
// returns whether the bytes passed over were all ASCII. It does not check that the others form
// valid UTF-8; read_string_view does that.
bool TextReader::skip_plain_text() {
    using zorvin::detail::kHighBits;
    // Runs of text are mostly plain ASCII: sixteen or eight bytes a step, and
    // the step that meets the end of the run stops right at it.
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1f);
    unsigned non_ascii = 0;
    while (text_.size() - index_ >= 16) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + index_));
        // SSE2 has no unsigned byte comparison, so a saturating subtraction stands in: 0x0a - 0x1f
        // stops at 0 and marks a control byte, while 0x20 - 0x1f leaves 1.
        const __m128i control =
            _mm_cmpeq_epi8(_mm_subs_epu8(bytes, last_control), _mm_setzero_si128());
        const __m128i specials = _mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const auto special_bits = static_cast<unsigned>(_mm_movemask_epi8(specials));
        // The top bit of each byte is gathered, and it is set just for bytes outside ASCII.
        const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (special_bits != 0) {
            // The lowest set bit is the first special byte. High bits from there on belong to what
            // follows the run and are masked off: with plain at 5, only bits 0 to 4 count.
            const auto plain = static_cast<unsigned>(std::countr_zero(special_bits));
            index_ += plain;
            return (non_ascii | (high_bits & ((1u << plain) - 1))) == 0;
        }
        non_ascii |= high_bits;
        index_ += 16;
    }
    // Carries the finding over to the loops below, which look at nothing in `seen` but the top
    // bits.
    std::uint64_t seen = non_ascii == 0 ? 0 : kHighBits;
#else
    std::uint64_t seen = 0;
#endif
    while (text_.size() - index_ >= 8) {
        const std::uint64_t word = zorvin::detail::load_word(
            reinterpret_cast<const unsigned char*>(text_.data() + index_));
        if (const std::uint64_t specials = detail::string_specials(word); specials != 0) {
            const std::size_t plain = zorvin::detail::first_flagged_byte(specials);
            index_ += plain;
            return ((seen | first_bytes(word, plain)) & kHighBits) == 0;
        }
        // Whole words may be gathered by OR, since one set top bit is enough to show a byte
        // outside ASCII.
        seen |= word;
        index_ += 8;
    }
    // Fewer than eight bytes are left, too few to load as a word.
    while (index_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[index_]);
        if (c == '"' || c == '\\' || c < 0x20)
            break;
        seen |= c;
        ++index_;
    }
    return (seen & kHighBits) == 0;
}

// The view points into the text, or into `scratch` once an escape was met, so it holds only while
// both stay unchanged. Reusing one scratch for a second string can overwrite the first.
std::expected<std::string_view, Error> TextReader::read_string_view(std::string& scratch) {
    if (peek() != '"')
        return std::unexpected(error_ahead(Error::Code::ExpectedSomeValue));
    ++index_;
    const std::size_t start = index_;
    // A string without escapes is its own bytes in the text: nothing is copied.
    bool escaped = false;
    bool ascii = true;
    while (true) {
        const std::size_t run_start = index_;
        // The call must stand left of &&, as it also moves index_; on the right it would no longer
        // run once ascii is false.
        ascii = skip_plain_text() && ascii;
        if (escaped)
            scratch.append(text_.substr(run_start, index_ - run_start));
        if (index_ == text_.size())
            return std::unexpected(error_here(Error::Code::EofWhileParsingString));
        const char c = text_[index_++];
        if (c == '"')
            break;
        // The run ends at a quote, a backslash, a control byte or the end of the text, so just the
        // control byte remains here.
        if (c != '\\')
            return std::unexpected(error_here(Error::Code::ControlCharacterWhileParsingString));
        if (!escaped) {
            // At the first escape the bytes read so far are copied without the backslash; index_ -
            // 1 is its place. assign also drops what an earlier string left in the scratch.
            scratch.assign(text_.substr(start, index_ - 1 - start));
            escaped = true;
        }
        ZORVIN_TRY_VOID(read_escape(scratch));
    }
    const std::string_view out =
        escaped ? std::string_view(scratch) : text_.substr(start, index_ - 1 - start);
    // Escapes always give UTF-8, so checking the whole result checks the raw
    // bytes, and text of ASCII bytes only needs no check.
    if (!ascii && !text::is_valid_utf8(out))
        return std::unexpected(error_here(Error::Code::InvalidUnicodeCodePoint));
    return out;
}

std::expected<std::string, Error> TextReader::read_string() {
    std::string scratch;
    const std::string_view view = ZORVIN_TRY(read_string_view(scratch));
    // An escaped string is never empty, so only it can lie in the scratch.
    if (view.data() == scratch.data())
        return scratch;
    return std::string(view);
}

// first_ tells next_element and next_key_view that no comma is due before the first entry.
std::expected<void, Error> TextReader::enter(char bracket) {
    if (peek() != bracket)
        return std::unexpected(error_ahead(Error::Code::ExpectedSomeValue));
    // depth_ counts the containers now open. With a limit of 2, a third nested bracket is refused
    // before it is taken, which also bounds the recursion of skip_value and read_tree.
    if (depth_ >= max_depth_)
        return std::unexpected(error_ahead(Error::Code::RecursionLimitExceeded));
    ++index_;
    ++depth_;
    first_ = true;
    return {};
}

// The closing bracket must be the byte at index_. first_ is cleared for the enclosing container,
// which has now had an entry: in "[[],1]" the outer array must ask for a comma after the empty
// inner one.
void TextReader::leave() {
    ++index_;
    --depth_;
    first_ = false;
}

std::expected<void, Error> TextReader::begin_array() {
    return enter('[');
}

// After true the caller must read exactly one element before calling again. After false the
// bracket is still untaken, and end_array must follow.
std::expected<bool, Error> TextReader::next_element() {
    const std::optional<char> c = peek();
    if (!c)
        return std::unexpected(error_ahead(Error::Code::EofWhileParsingList));
    if (*c == ']')
        return false;
    // In "[,1]" this returns true at the comma, and reading the element then fails there with
    // ExpectedSomeValue.
    if (first_) {
        first_ = false;
        return true;
    }
    if (*c != ',')
        return std::unexpected(error_ahead(Error::Code::ExpectedListCommaOrEnd));
    ++index_;
    // If the text ends after the comma, true is returned and the read of the element reports the
    // end.
    if (peek() == ']')
        return std::unexpected(error_ahead(Error::Code::TrailingComma));
    return true;
}

void TextReader::end_array() {
    leave();
}

// For a caller that has read as many elements as it wants and takes no more.
std::expected<void, Error> TextReader::end_array_exact() {
    const std::optional<char> c = peek();
    if (!c)
        return std::unexpected(error_ahead(Error::Code::EofWhileParsingList));
    if (*c == ']') {
        leave();
        return {};
    }
    if (*c == ',') {
        // The comma is taken first, so for a surplus element the error points at that element and
        // not at the comma.
        ++index_;
        if (peek() == ']')
            return std::unexpected(error_ahead(Error::Code::TrailingComma));
    }
    return std::unexpected(error_ahead(Error::Code::TrailingCharacters));
}

std::expected<void, Error> TextReader::begin_object() {
    return enter('{');
}

// Nothing is returned at the closing brace, which stays in place for end_object. After a key the
// caller must call read_colon and then read the value. The view has the same lifetime as one from
// read_string_view.
std::expected<std::optional<std::string_view>, Error> TextReader::next_key_view(
    std::string& scratch) {
    std::optional<char> c = peek();
    if (!c)
        return std::unexpected(error_ahead(Error::Code::EofWhileParsingObject));
    if (*c == '}')
        return std::nullopt;
    if (first_) {
        first_ = false;
    } else {
        if (*c != ',')
            return std::unexpected(error_ahead(Error::Code::ExpectedObjectCommaOrEnd));
        ++index_;
        c = peek();
        // After a comma the end of the text is reported as a missing value; before one it was an
        // unfinished object.
        if (!c)
            return std::unexpected(error_ahead(Error::Code::EofWhileParsingValue));
    }
    if (*c == '"')
        return ZORVIN_TRY(read_string_view(scratch));
    // A brace right after the opening one has already returned above, so this one follows a comma.
    if (*c == '}')
        return std::unexpected(error_ahead(Error::Code::TrailingComma));
    return std::unexpected(error_ahead(Error::Code::KeyMustBeAString));
}

// A key with escapes already lies in the scratch, which is returned whole; another key is copied
// out of the text.
std::expected<std::optional<std::string>, Error> TextReader::next_key() {
    std::string scratch;
    const std::optional<std::string_view> key = ZORVIN_TRY(next_key_view(scratch));
    if (!key)
        return std::nullopt;
    if (key->data() == scratch.data())
        return scratch;
    return std::string(*key);
}

std::expected<void, Error> TextReader::read_colon() {
    const std::optional<char> c = peek();
    if (!c)
        return std::unexpected(error_ahead(Error::Code::EofWhileParsingObject));
    if (*c != ':')
        return std::unexpected(error_ahead(Error::Code::ExpectedColon));
    ++index_;
    return {};
}

void TextReader::end_object() {
    leave();
}

// Comes after the outermost value: a further byte seen by peek, as in "1 2", is an error.
std::expected<void, Error> TextReader::finish() {
    if (peek())
        return std::unexpected(error_ahead(Error::Code::TrailingCharacters));
    return {};
}

// Goes through the same readers as a real read, so malformed text still fails with the same
// errors. Repeated keys are not looked for.
std::expected<void, Error> TextReader::skip_value() {
    const std::optional<char> c = peek();
    if (!c)
        return std::unexpected(error_ahead(Error::Code::EofWhileParsingValue));
    switch (*c) {
        case 'n':
            return read_null();
        case 't':
        case 'f':
            ZORVIN_TRY_VOID(read_bool());
            return {};
        case '"':
            ZORVIN_TRY_VOID(read_string());
            return {};
        case '[':
            ZORVIN_TRY_VOID(begin_array());
            while (ZORVIN_TRY(next_element()))
                ZORVIN_TRY_VOID(skip_value());
            end_array();
            return {};
        case '{':
            ZORVIN_TRY_VOID(begin_object());
            while (ZORVIN_TRY(next_key())) {
                ZORVIN_TRY_VOID(read_colon());
                ZORVIN_TRY_VOID(skip_value());
            }
            end_object();
            return {};
        // Each other byte goes to read_number, which refuses one that starts no number with
        // ExpectedSomeValue.
        default:
            ZORVIN_TRY_VOID(read_number());
            return {};
    }
}

namespace {

// The values of every array and object being read, on two stacks shared by
// all depths: a container's elements are gathered at the top and moved out
// once it closes, so each is allocated once at its exact size.
struct Stacks {
    std::vector<Value> elements;
    std::vector<Member> members;
    // The keys of the members whose values are being read, outermost first.
    std::vector<const std::string*> keys;
    // Where a noting read keeps its repeat; null when repeats are not noted.
    std::optional<Error>* noted = nullptr;
};

Error duplicate_field(const TextReader& reader, const Stacks& stacks, const std::string& key) {
    std::vector<std::string> enclosing;
    enclosing.reserve(stacks.keys.size());
    // The keys are copied, because the pointers lead to locals of read_tree calls that end as the
    // error travels up.
    for (const std::string* outer : stacks.keys)
        enclosing.push_back(*outer);
    return Error(Error::Code::DuplicateField, reader.position(), key, std::move(enclosing));
}

// A repeat nearer the top than the one noted replaces it.
void note_repeat(const TextReader& reader, Stacks& stacks, const std::string& key) {
    // Stacks::noted must not be null here. Fewer enclosing keys mean nearer the top, and on a tie
    // the earlier repeat stays. Arrays add no key, so they do not count as depth.
    std::optional<Error>& noted = *stacks.noted;
    if (!noted || noted->enclosing_keys().size() > stacks.keys.size())
        noted = duplicate_field(reader, stacks, key);
}

// The members of the object being read (those from `base` on), found by
// key: a scan while few, then an open-addressing table of their positions,
// so big objects do not cost quadratic time. The table holds no copy of a
// key: a slot is checked against the member it names. While few, a mark per
// key's length and ends tells most new keys from the start, without a scan.
class MemberIndex {
  public:
    // Refers to the vector and a position, not to an element, because nested objects push onto the
    // same vector and may make it reallocate.
    MemberIndex(std::vector<Member>& members, std::size_t base) : members_(members), base_(base) {}

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The member named `key`, or kNone; the key is taken to be added next
    // when it is not found.
    std::size_t find(std::string_view key) {
        // Holds only while the tail of the vector belongs to this object. Nested objects take
        // their members off again before they return, so find may run between values but not
        // during one.
        const std::size_t count = members_.size() - base_;
        if (count < kScanLimit) {
            // A clear bit proves the key new. A set bit may come from another key with the same
            // mark, so a scan has to settle it.
            const std::uint64_t mark = mark_of(key);
            const bool maybe_seen = (marks_ & mark) != 0;
            marks_ |= mark;
            if (!maybe_seen)
                return kNone;
            for (std::size_t i = base_; i < members_.size(); ++i)
                if (members_[i].key == key)
                    return i;
            return kNone;
        }
        // At most half of the slots are filled, so each probe meets an empty one and ends. The
        // first table comes at 32 members with 128 slots; at 65 members 4 * 65 is rounded up to
        // 512.
        if (slots_.size() < 2 * count)
            rebuild(4 * count);
        // Members added since the last lookup are entered only now; after a rebuild that means all
        // of them.
        for (; indexed_ < count; ++indexed_)
            place(base_ + indexed_);
        for (std::size_t s = slot_of(key);; s = (s + 1) & (slots_.size() - 1)) {
            // Entries are never removed one by one, so an equal key would have been met before the
            // first empty slot.
            if (slots_[s] == 0)
                return kNone;
            if (members_[slots_[s] - 1].key == key)
                return slots_[s] - 1;
        }
    }

  private:
    static constexpr std::size_t kScanLimit = 32;

    static std::uint64_t mark_of(std::string_view key) {
        // For "id" the ends give 105 * 3 + 100 = 415; with 2 * 7 added that is 429, and its low
        // six bits pick bit 45.
        const std::size_t ends = key.empty() ? 0
                                             : static_cast<unsigned char>(key.front()) * 3 +
                                                   static_cast<unsigned char>(key.back());
        return std::uint64_t{1} << ((key.size() * 7 + ends) & 63);
    }

    std::size_t slot_of(std::string_view key) const {
        // The mask replaces a division, which works because the table size is a power of two.
        return std::hash<std::string_view>{}(key) & (slots_.size() - 1);
    }
    // Takes a position in the whole vector, not one counted from base_. Keys need no comparison
    // here, as a repeated key never adds a second member.
    void place(std::size_t member) {
        std::size_t s = slot_of(members_[member].key);
        while (slots_[s] != 0)
            s = (s + 1) & (slots_.size() - 1);
        slots_[s] = member + 1;
    }
    void rebuild(std::size_t at_least) {
        slots_.assign(std::bit_ceil(at_least), 0);
        indexed_ = 0;
    }

    std::vector<Member>& members_;
    std::size_t base_;
    // One bit per key met so far, at its mark_of.
    std::uint64_t marks_ = 0;
    // Member position + 1 per slot, 0 when empty; a power of two in size.
    std::vector<std::size_t> slots_;
    // How many of the object's members, counted from base_, are already in the table.
    std::size_t indexed_ = 0;
};

// The tail of `stack` from `base` on, moved into a container of its own.
template <class T>
std::vector<T> take_tail(std::vector<T>& stack, std::size_t base) {
    // The length of the range is known up front, so the new vector allocates once. The elements
    // left behind are moved-from and are erased to bring the stack back to its height at `base`.
    const auto first = stack.begin() + static_cast<std::ptrdiff_t>(base);
    std::vector<T> out(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
    stack.erase(first, stack.end());
    return out;
}

// Reads one value and calls itself for the values inside it. On success both stacks are back at
// their height on entry; after an error they are left as they stand, since the whole read ends
// with it.
std::expected<Value, Error> read_tree(TextReader& reader, Stacks& stacks,
                                      DuplicateKeys duplicates) {
    const std::optional<char> c = reader.peek();
    if (!c)
        return std::unexpected(reader.error_ahead(Error::Code::EofWhileParsingValue));
    switch (*c) {
        case 'n':
            ZORVIN_TRY_VOID(reader.read_null());
            return Value();
        case 't':
        case 'f': {
            const bool value = ZORVIN_TRY(reader.read_bool());
            return Value(value);
        }
        case '"': {
            std::string value = ZORVIN_TRY(reader.read_string());
            return Value(std::move(value));
        }
        case '[': {
            ZORVIN_TRY_VOID(reader.begin_array());
            // Everything above this height belongs to this array. For [1,[2,3]] the outer base is
            // 0 and the inner one 1: the inner array takes 2 and 3 off, is pushed at position 1
            // itself, and the outer array then takes two elements.
            const std::size_t base = stacks.elements.size();
            while (ZORVIN_TRY(reader.next_element())) {
                Value element = ZORVIN_TRY(read_tree(reader, stacks, duplicates));
                stacks.elements.push_back(std::move(element));
            }
            reader.end_array();
            return Value(take_tail(stacks.elements, base));
        }
        case '{': {
            ZORVIN_TRY_VOID(reader.begin_object());
            const std::size_t base = stacks.members.size();
            MemberIndex index(stacks.members, base);
            while (true) {
                std::optional<std::string> key = ZORVIN_TRY(reader.next_key());
                if (!key)
                    break;
                // The lookup comes before the value is read, while the new key is not yet a member
                // and the tail of the stack is this object's own.
                const std::size_t existing = index.find(*key);
                if (existing != MemberIndex::kNone) {
                    if (duplicates == DuplicateKeys::Reject)
                        return std::unexpected(duplicate_field(reader, stacks, *key));
                    if (stacks.noted != nullptr)
                        note_repeat(reader, stacks, *key);
                }
                ZORVIN_TRY_VOID(reader.read_colon());
                // The pointer leads to this round's local key, so it has to be popped before the
                // key is moved into its member.
                stacks.keys.push_back(&*key);
                // The result is kept unopened until the key is popped; opening it here would
                // return on an error with the pointer still on the stack.
                auto read = read_tree(reader, stacks, duplicates);
                stacks.keys.pop_back();
                Value value = ZORVIN_TRY(std::move(read));
                // A repeat replaces the value but keeps the first place: {"a":1,"b":2,"a":3}
                // becomes a = 3, b = 2. The position found before is still right, as nested reads
                // change only the stack above it.
                if (existing != MemberIndex::kNone)
                    stacks.members[existing].value = std::move(value);
                else
                    stacks.members.emplace_back(std::move(*key), std::move(value));
            }
            reader.end_object();
            return Value(take_tail(stacks.members, base));
        }
        default: {
            const Number number = ZORVIN_TRY(reader.read_number());
            return Value(number);
        }
    }
}

}  // namespace

// Stops right after the value, so several can be read in turn; parse adds the check that nothing
// follows. Repeats are refused or overwritten here but not noted.
std::expected<Value, Error> TextReader::read_value(DuplicateKeys duplicates) {
    Stacks stacks;
    return read_tree(*this, stacks, duplicates);
}

std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options) {
    TextReader reader(text, options.max_depth);
    Value value = ZORVIN_TRY(reader.read_value(options.duplicate_keys));
    ZORVIN_TRY_VOID(reader.finish());
    return value;
}

// A repeated key does not fail this read: the last value wins and the repeat nearest the top is
// returned beside it. A syntax error still fails the whole read, and a repeat noted before it is
// lost.
std::expected<NotedReading, Error> parse_noting_repeat(std::string_view text,
                                                       std::size_t max_depth) {
    TextReader reader(text, max_depth);
    NotedReading reading;
    Stacks stacks;
    // read_tree writes through this pointer, so `reading` has to outlive the call below.
    stacks.noted = &reading.repeat;
    reading.value = ZORVIN_TRY(read_tree(reader, stacks, DuplicateKeys::LastWins));
    ZORVIN_TRY_VOID(reader.finish());
    return reading;
}

}  // namespace zorvin::json

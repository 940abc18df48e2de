// JSON values, text and the pull parser under every reader of the system.
//
// - `Value`: a tree whose objects keep their members in insertion order and
//   whose numbers keep their kind (unsigned, negative integer, float).
// - `Writer`: a streaming writer, compact or pretty (two spaces per level),
//   byte-exact: the record layer and the value tree both write through it.
// - `TextReader`: a one-pass pull parser with line/column positions and a
//   nesting limit; `parse` builds a `Value` with it.
//
// All types are plain values; a Writer or TextReader is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zorvin::json {

// A JSON number as read or to be written. A literal is Unsigned when it is an
// integer (no fraction, no exponent) that fits u64, Negative when it is a
// negative integer that fits i64, and Float otherwise ("1e3", "1.0", 2^64, -0).
class Number {
  public:
    enum class Kind { Unsigned, Negative, Float };

    constexpr Number() : kind_(Kind::Unsigned), unsigned_(0) {}
    static constexpr Number of_unsigned(std::uint64_t v) { return Number(Kind::Unsigned, v); }
    // Non-negative values become Unsigned, so equal integers compare equal.
    static constexpr Number of_signed(std::int64_t v) {
        return v >= 0 ? of_unsigned(static_cast<std::uint64_t>(v)) : Number(Kind::Negative, v);
    }
    static constexpr Number of_float(double v) { return Number(Kind::Float, v); }

    constexpr Kind kind() const { return kind_; }
    // Meaningful for their own kind only.
    constexpr std::uint64_t unsigned_value() const { return unsigned_; }
    constexpr std::int64_t negative_value() const { return negative_; }
    constexpr double float_value() const { return float_; }
    // Any kind as a double (integers may round).
    double to_double() const;

    friend bool operator==(const Number& a, const Number& b);

  private:
    constexpr Number(Kind k, std::uint64_t v) : kind_(k), unsigned_(v) {}
    constexpr Number(Kind k, std::int64_t v) : kind_(k), negative_(v) {}
    constexpr Number(Kind k, double v) : kind_(k), float_(v) {}

    Kind kind_;
    union {
        std::uint64_t unsigned_;
        std::int64_t negative_;
        double float_;
    };
};

struct Member;
class Value;
using Array = std::vector<Value>;
// Members in insertion order. A tree read with DuplicateKeys::LastWins holds
// each key once (at its first position, with its last value).
using Object = std::vector<Member>;

class Value {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(Number n) : data_(n) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    // Integers keep their kind; floating-point values become Float.
    template <class T>
    requires std::is_arithmetic_v<T> &&(!std::is_same_v<T, bool>)Value(T v)
        : data_(std::is_floating_point_v<T> ? Number::of_float(static_cast<double>(v))
                : std::is_unsigned_v<T>     ? Number::of_unsigned(static_cast<std::uint64_t>(v))
                                            : Number::of_signed(static_cast<std::int64_t>(v))) {}
    Value(Array a);
    Value(Object o);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }

    // The held alternative, or nullptr when the value is of another kind.
    const bool* if_bool() const { return std::get_if<bool>(&data_); }
    const Number* if_number() const { return std::get_if<Number>(&data_); }
    const std::string* if_string() const { return std::get_if<std::string>(&data_); }
    const Array* if_array() const { return std::get_if<Array>(&data_); }
    const Object* if_object() const { return std::get_if<Object>(&data_); }
    std::string* if_string() { return std::get_if<std::string>(&data_); }
    Array* if_array() { return std::get_if<Array>(&data_); }
    Object* if_object() { return std::get_if<Object>(&data_); }

    // For an object: the value of the last member named `key`; else nullptr.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value& a, const Value& b);

  private:
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

struct Member {
    std::string key;
    Value value;

    friend bool operator==(const Member&, const Member&) = default;
};

enum class Style { Compact, Pretty };

// Shortest text that reads back to the same value, ".0" kept on integral
// values, exponents as "1e16" / "1.5e-7" (decimal notation from 1e-5 up to
// below 1e16 for f64, from 1e-6 up to below 1e13 for f32); non-finite values
// give "null".
//
// `ExponentSign::Explicit` writes a "+" before a non-negative exponent
// ("1e+16", "2.5e+300"): the form of the action plan family, whose checksum
// hashes these bytes. Everything else is the same in both forms.
enum class ExponentSign { Bare, Explicit };

std::string format_f64(double value, ExponentSign sign = ExponentSign::Bare);
std::string format_f32(float value, ExponentSign sign = ExponentSign::Bare);

// Streaming writer. Calls must form one well-nested JSON value (keys only
// directly inside an object, each followed by one value); the writer does not
// check this. Pretty: every member and element on its own line, indented by
// two spaces per level, ": " after a key, "[]" and "{}" when empty, no final
// line break. Strings: `"` and `\` escaped, \b \t \n \f \r, other control
// characters as \u00xx (lower-case hex), everything else raw; bytes that are
// not UTF-8 are written as U+FFFD (one per maximal ill-formed subpart, as
// text::lossy_utf8) so the output always reads back. Floats take the writer's
// exponent sign (see format_f64).
class Writer {
  public:
    explicit Writer(Style style = Style::Compact, ExponentSign exponents = ExponentSign::Bare)
        : style_(style), exponents_(exponents) {}

    void null();
    void boolean(bool b);
    void unsigned_integer(std::uint64_t v);
    void signed_integer(std::int64_t v);
    void float64(double v);
    void float32(float v);
    void number(const Number& n);
    void string(std::string_view s);
    void value(const Value& v);

    void begin_array();
    void end_array();
    void begin_object();
    void key(std::string_view k);
    void end_object();

    const std::string& text() const { return out_; }
    std::string take() && { return std::move(out_); }
    // Drops the text written so far but keeps the nesting state, so a long
    // document can be consumed piece by piece (hashed, say) without ever
    // being held whole; the pieces joined are the text written in one go.
    void discard_text() { out_.clear(); }

  private:
    void before_value();
    void raw(std::string_view s);
    void newline_and_indent();
    void close(char bracket);

    Style style_;
    ExponentSign exponents_;
    std::string out_;
    // One entry per open array or object: whether it has an element yet
    // (a byte each, which is read and set for every value).
    std::vector<unsigned char> has_elements_;
    bool after_key_ = false;
};

// `value` as text.
std::string to_string(const Value& value, Style style = Style::Compact);

// Puts the members of every object in `value`, at every depth (inside arrays
// too), in ascending byte order of their keys; the order of a repeated key's
// members is kept.
void sort_keys(Value& value);

// Line (from 1) and column (from 1, in bytes) in the text.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

// A syntax error (or a refused duplicate key) with where it was found.
class Error {
  public:
    enum class Code {
        EofWhileParsingList,
        EofWhileParsingObject,
        EofWhileParsingString,
        EofWhileParsingValue,
        ExpectedColon,
        ExpectedListCommaOrEnd,
        ExpectedObjectCommaOrEnd,
        ExpectedSomeIdent,
        ExpectedSomeValue,
        InvalidEscape,
        InvalidNumber,
        NumberOutOfRange,
        InvalidUnicodeCodePoint,
        ControlCharacterWhileParsingString,
        KeyMustBeAString,
        LoneLeadingSurrogateInHexEscape,
        TrailingComma,
        TrailingCharacters,
        RecursionLimitExceeded,
        DuplicateField,  // detail: the key
    };

    Error(Code code, Position position, std::string detail = {},
          std::vector<std::string> enclosing_keys = {})
        : code_(code),
          position_(position),
          detail_(std::move(detail)),
          enclosing_keys_(std::move(enclosing_keys)) {}

    Code code() const { return code_; }
    Position position() const { return position_; }
    const std::string& detail() const { return detail_; }
    // DuplicateField: the keys of the members whose values hold the object
    // with the repeated key, outermost first (array elements add none); empty
    // when it is the top-level object's own key. Empty for every other code.
    const std::vector<std::string>& enclosing_keys() const { return enclosing_keys_; }
    // The text without the position ("expected value").
    std::string text() const;
    // "<text> at line L column C".
    std::string message() const;

  private:
    Code code_;
    Position position_;
    std::string detail_;
    std::vector<std::string> enclosing_keys_;
};

inline constexpr std::size_t kDefaultMaxDepth = 128;

enum class DuplicateKeys {
    Reject,    // "duplicate field `k`"
    LastWins,  // the member keeps its first place and takes the last value
};

struct ParseOptions {
    DuplicateKeys duplicate_keys = DuplicateKeys::LastWins;
    std::size_t max_depth = kDefaultMaxDepth;  // arrays/objects nested deeper fail
};

// Exactly one JSON value with only white space around it. Strings must be
// UTF-8.
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options = {});

// A text read once as DuplicateKeys::LastWins reads it, with the error of one
// repeated key if any: the one nearest the top of the tree, the first in the
// text among those as near (DuplicateKeys::Reject stops at the first in the
// text). For a caller that refuses repeats but still needs what the text says.
struct NotedReading {
    Value value;
    std::optional<Error> repeat;  // a DuplicateField error; none when no key repeats
};
std::expected<NotedReading, Error> parse_noting_repeat(std::string_view text,
                                                       std::size_t max_depth = kDefaultMaxDepth);

// One-pass pull parser over a text it does not own (the text must outlive it).
// It keeps its nesting as a depth and a flag, so it allocates nothing of its
// own. Positions: position() is that of the last byte consumed,
// peek_position() that of the next one; errors carry the one that fits where
// reading stopped.
class TextReader {
  public:
    explicit TextReader(std::string_view text, std::size_t max_depth = kDefaultMaxDepth)
        : text_(text), max_depth_(max_depth) {}

    // Skips white space; the next byte (not consumed), nullopt at the end.
    std::optional<char> peek() {
        // Most tokens follow the last with no white space between.
        if (index_ < text_.size() && static_cast<unsigned char>(text_[index_]) > ' ')
            return text_[index_];
        return peek_past_space();
    }

    Position position() const;
    Position peek_position() const;
    Error error_here(Error::Code code, std::string detail = {}) const;
    Error error_ahead(Error::Code code) const;

    // Scalars, read from the next token.
    std::expected<void, Error> read_null();
    std::expected<bool, Error> read_bool();
    std::expected<Number, Error> read_number();
    std::expected<std::string, Error> read_string();
    // The same string without a copy when it holds no escape: a view of the
    // text, else of `scratch`, which it fills. Valid while both live.
    std::expected<std::string_view, Error> read_string_view(std::string& scratch);

    // Whole values, nesting limit included.
    std::expected<void, Error> skip_value();
    std::expected<Value, Error> read_value(DuplicateKeys duplicates);

    // Arrays: begin_array, then next_element() before each element until it
    // gives false, then end_array. end_array_exact instead of next_element
    // once a fixed number of elements is read: the array must close there
    // ("trailing characters" otherwise).
    std::expected<void, Error> begin_array();
    std::expected<bool, Error> next_element();
    void end_array();
    std::expected<void, Error> end_array_exact();

    // Objects: begin_object, then next_key() until it gives nullopt, each key
    // followed by read_colon() and its value, then end_object.
    std::expected<void, Error> begin_object();
    std::expected<std::optional<std::string>, Error> next_key();
    // next_key as a view, as read_string_view gives it.
    std::expected<std::optional<std::string_view>, Error> next_key_view(std::string& scratch);
    std::expected<void, Error> read_colon();
    void end_object();

    // Only white space may follow the value read.
    std::expected<void, Error> finish();

  private:
    std::optional<char> peek_past_space();
    std::expected<void, Error> enter(char bracket);
    void leave();
    std::expected<void, Error> read_ident(std::string_view rest);
    // Moves past the bytes of a string that need no attention; whether they
    // were all ASCII.
    bool skip_plain_text();
    std::expected<void, Error> read_escape(std::string& out);
    std::expected<char32_t, Error> read_hex4();

    std::string_view text_;
    std::size_t index_ = 0;
    std::size_t max_depth_;
    // Open arrays and objects.
    std::size_t depth_ = 0;
    // Whether the first element of the innermost open one is still to come.
    // An outer one always has had its first element: the inner one is it or
    // came after it.
    bool first_ = false;
};

}  // namespace zorvin::json

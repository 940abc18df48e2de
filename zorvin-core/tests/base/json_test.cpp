/*
 * Checks the JSON writer and reader against exact bytes, values and error texts. Writer tests feed
 * a fresh Writer, or the format and to_string helpers, and compare the text; reader tests parse a
 * text and compare the tree or the message with its line and column. Fixed tables pin single
 * cases, while loops and seeded random rounds build an input and its expected result side by side,
 * so a fault at an awkward length or offset shows up. The sample tree serves both the layout test
 * and the closing round trip, which joins the two halves.
 */
#include "zorvin/base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>

namespace zorvin::json {
namespace {

TEST(JsonWriter, StringEscapes) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 would make unreadable JSON.
        {"a\xFF", "\"a\xEF\xBF\xBD\""},
        {"", R"("")"},
        {std::string_view("\0", 1), R"("\u0000")"},
        {"\x0b\x0e\x1b\x7f ", "\"\\u000b\\u000e\\u001b\x7f \""},
        // Every length of character, and faults in long runs, at and across
        // the eight-byte steps of the plain-text scan.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
        {"abcdefg\"", R"("abcdefg\"")"},
        {"abcdefgh\\", R"("abcdefgh\\")"},
        {"abcdefghijklmno\n", R"("abcdefghijklmno\n")"},
        {"abcdefg\xE2\x82\xACxyz", "\"abcdefg\xE2\x82\xACxyz\""},
        {"abcdefghijklmnop\xE2\x82", "\"abcdefghijklmnop\xEF\xBF\xBD\""},
        {"abcdefgh\x1f", R"("abcdefgh\u001f")"},
        // Overlongs, surrogates, values above U+10FFFF and truncated
        // characters: one U+FFFD per maximal ill-formed subpart.
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xE0\x80\xAF/", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD/\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"x\xE2\x82\"", "\"x\xEF\xBF\xBD\\\"\""},
        {"\xF0\x9F\x98\n", "\"\xEF\xBF\xBD\\n\""},
        {"\x80\x80\\", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\\\""},
    };
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(expected);
        // A new Writer for each row keeps text() down to this one string, quotes included.
        Writer w;
        w.string(input);
        EXPECT_EQ(w.text(), expected);
    }
}

// Strings put together from pieces whose written forms are known, at random
// lengths, so every kind of byte lands at every offset of the writer's
// word-at-a-time scan. No piece starts with a continuation byte, so no two
// pieces join into one character.
TEST(JsonWriter, StringsOfMixedPiecesAreWrittenPieceByPiece) {
    // The UTF-8 form of U+FFFD, three bytes that stand in for a faulty sequence in the output.
    const std::string fffd = "\xEF\xBF\xBD";
    // Owning strings rather than views: sums such as fffd + fffd are temporaries, and a view of
    // one would dangle. The last piece puts an 'a' before its stray 0x80, because right after the
    // piece E2 82 that byte would complete E2 82 80, a valid character, and the expected text
    // would be wrong.
    const std::pair<std::string, std::string> pieces[] = {
        {"a", "a"},
        {"plain words", "plain words"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n", "\\n"},
        {std::string("\0", 1), "\\u0000"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF", fffd},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xE2\x82", fffd},
        {"\xF0\x9F\x98", fffd},
        {"a\x80", "a" + fffd},
    };
    // The fixed seed repeats the same rounds on every run with the same standard library. How the
    // distributions map the engine's output is left to the library, so another one may draw other
    // strings.
    std::mt19937 random(12);
    std::uniform_int_distribution<std::size_t> count(0, 40);
    // Both bounds of the distribution are inclusive, hence the minus one; without it pick could
    // index one past the end of pieces. A count of 0 is also allowed and expects just the two
    // quotes.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        std::string expected = "\"";
        for (std::size_t n = count(random); n > 0; --n) {
            const auto& [bytes, written] = pieces[pick(random)];
            input += bytes;
            expected += written;
        }
        expected += '"';
        Writer w;
        w.string(input);
        // Stops at the first mismatch, as the round number is enough to find the failing input
        // again.
        ASSERT_EQ(w.text(), expected) << "round " << round;
    }
}

// A long text is written in pieces: characters, escapes and faults that
// straddle the pieces come out as anywhere else.
// Short plain strings are copied whole and the rest escaped: one byte that
// needs care at every place of every length around the bound between the
// two, as a key and as a value, comes out as the escaping gives it.
TEST(JsonWriter, OneSpecialByteAtEachPlaceOfShortAndLongerStrings) {
    // Each entry is one special character with its written form. 0x7F and the two-byte character
    // come out unchanged, which catches a writer that escapes or replaces more than it must.
    const std::pair<std::string, std::string> specials[] = {
        {"\"", "\\\""},      {"\\", "\\\\"},           {std::string("\0", 1), "\\u0000"},
        {"\x1f", "\\u001f"}, {"\x80", "\xEF\xBF\xBD"}, {"\xC3\xA9", "\xC3\xA9"},
        {"\x7f", "\x7f"},
    };
    // Length 0 runs once, with at equal to length, and so covers the empty key and empty value.
    for (std::size_t length = 0; length <= 140; ++length)
        for (std::size_t at = 0; at <= length; ++at)
            for (const auto& [special, written] : specials) {
                // at == length: no special byte at all.
                const bool plain = at == length;
                std::string text(length, 'a');
                std::string expected = "\"" + text + "\"";
                if (!plain) {
                    // One 'a' gives way to the special bytes, so the two-byte character makes the
                    // text one byte longer than length. For length 3, at 1 and a quote, the text
                    // is a"a and the expected form is "a\"a".
                    text.replace(at, 1, special);
                    // Here at is below length, so length - at - 1 cannot wrap below zero.
                    expected = "\"" + std::string(at, 'a') + written +
                               std::string(length - at - 1, 'a') + "\"";
                }
                Writer w;
                w.begin_object();
                // The same text goes in as key and as value, so both ways of writing a string must
                // give the same result.
                w.key(text);
                w.string(text);
                w.end_object();
                ASSERT_EQ(w.text(), "{" + expected + ":" + expected + "}")
                    << "length " << length << " at " << at;
                // A plain text does not depend on the special, so the remaining entries would only
                // repeat this check.
                if (plain)
                    break;
            }
}

TEST(JsonWriter, LongStringsAreWrittenWhole) {
    // The pattern is 12 bytes long and its written form 16: the quote and the newline each gain a
    // backslash, and the 0xFF grows to three bytes. Repeated 20,000 times, 240,000 bytes in must
    // give 320,002 out, counting the outer quotes. The character right after the 0xFF must survive
    // intact.
    const std::string pattern = "ab\xE2\x82\xAC\"\n\xFF\xF0\x9F\x98\x80";
    const std::string written = "ab\xE2\x82\xAC\\\"\\n\xEF\xBF\xBD\xF0\x9F\x98\x80";
    std::string input;
    std::string expected = "\"";
    for (int i = 0; i < 20'000; ++i) {
        input += pattern;
        expected += written;
    }
    expected += '"';
    Writer w;
    w.string(input);
    EXPECT_EQ(w.text(), expected);
}

TEST(JsonWriter, F64ShortestFormsWithFractionKept) {
    // The rows fix where plain digits give way to an exponent: 1e15 and 1e-5 are written out, 1e16
    // and 1e-6 are not. A whole number in plain digits keeps ".0", so it reads back as a float and
    // not as an integer. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal
    // itself already rounds to ...992. NaN and the infinities have no JSON form and become null.
    const std::pair<double, std::string_view> rows[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {12.34, "12.34"},
        {123456789.0, "123456789.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {2.5e20, "2.5e20"},
        {1.5e-7, "1.5e-7"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {-5e-324, "-5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {0.30000000000000004, "0.30000000000000004"},
        {-1.2345678901234568e-300, "-1.2345678901234568e-300"},
        {-1.2345678901234568e-5, "-0.000012345678901234568"},
        {1234567890123456.8, "1234567890123456.8"},
        {9007199254740993.0, "9007199254740992.0"},
        {1.2345678901234568e17, "1.2345678901234568e17"},
        {1e100, "1e100"},
        {1.23e20, "1.23e20"},
        {100.0, "100.0"},
        {0.001, "0.001"},
        {-1e-7, "-1e-7"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(format_f64(value), expected);
    }
}

TEST(JsonWriter, ExplicitExponentSignOnlyChangesNonNegativeExponents) {
    // Rows without an exponent, such as 1e15 and 0.75, and rows with a negative one must match the
    // default form; 1e16 alone turns from "1e16" into "1e+16".
    const std::pair<double, std::string_view> rows[] = {
        {1e16, "1e+16"},   {2.5e300, "2.5e+300"},        {1.5e-7, "1.5e-7"},   {1e-6, "1e-6"},
        {-1e20, "-1e+20"}, {1e15, "1000000000000000.0"}, {0.00001, "0.00001"}, {0.75, "0.75"},
    };
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(format_f64(value, ExponentSign::Explicit), expected);
        // The same values go through a Writer as well, to show that the sign setting given to its
        // constructor reaches number() and not just the free function.
        Writer w(Style::Compact, ExponentSign::Explicit);
        w.begin_array();
        w.number(Number::of_float(value));
        w.end_array();
        // The view is copied into a std::string because a literal and a string_view cannot be
        // joined with +.
        EXPECT_EQ(w.text(), "[" + std::string(expected) + "]");
    }
}

TEST(JsonWriter, F32UsesItsOwnShortestForm) {
    // The digits must be the shortest that identify the float, not its widened double: 128.1f as a
    // double would need 128.10000610351562. The switch to an exponent also lies elsewhere than for
    // doubles: 1e-6f stays in plain digits and 1e13f does not. 16777217 is 2^24 + 1, which a float
    // rounds to 16777216.
    const std::pair<float, std::string_view> rows[] = {
        {128.1f, "128.1"},
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {-3.75f, "-3.75"},
        {3.4028235e38f, "3.4028235e38"},
        {1e-7f, "1e-7"},
        {1e-6f, "0.000001"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {-0.0f, "-0.0"},
        {16777217.0f, "16777216.0"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(format_f32(value), expected);
        Writer w;
        w.float32(value);
        EXPECT_EQ(w.text(), expected);
    }
}

// Mixes filled and empty containers, nesting, a negative number, a fraction, a boolean and null. A
// change here must be carried into both expected layouts of the next test.
Value sample() {
    return Value(Object{
        {"a", Value(1)},
        {"b", Value(Array{Value(true), Value(nullptr), Value(-2)})},
        {"c", Value(Object{})},
        {"d", Value(Array{})},
        {"e", Value(Object{{"f", Value(1.5)}, {"g", Value("x")}})},
    });
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
    EXPECT_EQ(to_string(sample()),
              R"({"a":1,"b":[true,null,-2],"c":{},"d":[],"e":{"f":1.5,"g":"x"}})");
    // Pretty form indents by two spaces a level, puts one space after the colon and ends without a
    // newline. Empty containers stay on one line at any depth, as "c" and "d" show.
    EXPECT_EQ(to_string(sample(), Style::Pretty),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    true,\n"
              "    null,\n"
              "    -2\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": [],\n"
              "  \"e\": {\n"
              "    \"f\": 1.5,\n"
              "    \"g\": \"x\"\n"
              "  }\n"
              "}");
    EXPECT_EQ(to_string(Value(Array{}), Style::Pretty), "[]");
    EXPECT_EQ(to_string(Value("top"), Style::Pretty), "\"top\"");
}

// The kind follows from the text. An integer without a minus is unsigned up to 2^64 - 1, one with
// a minus is signed down to -2^63, and one step past either bound becomes a float. A fraction or
// an exponent makes a float even when the value is whole, as in 1e3.
TEST(JsonReader, NumbersKeepTheirKind) {
    using K = Number::Kind;
    struct Row {
        std::string_view text;
        Number expected;
    };
    // 1e-400 is too small for a double and reads as 0.0 without an error, whereas the too large
    // 1e400 is rejected in the syntax error test.
    const Row rows[] = {
        {"0", Number::of_unsigned(0)},
        {"42", Number::of_unsigned(42)},
        {"18446744073709551615", Number::of_unsigned(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551616", Number::of_float(18446744073709551616.0)},
        {"-1", Number::of_signed(-1)},
        {"-9223372036854775808", Number::of_signed(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", Number::of_float(-9223372036854775809.0)},
        {"1.0", Number::of_float(1.0)},
        {"1e3", Number::of_float(1000.0)},
        {"1E+2", Number::of_float(100.0)},
        {"-2.5e-3", Number::of_float(-0.0025)},
        {"1e-400", Number::of_float(0.0)},
        {"0.1", Number::of_float(0.1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto v = parse(row.text);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        // Must be an ASSERT, since the next line dereferences the pointer.
        ASSERT_NE(v->if_number(), nullptr);
        EXPECT_EQ(*v->if_number(), row.expected);
    }
    // Minus zero has to be a float because an integer would lose its sign. The sign bit is tested
    // directly, as -0.0 and 0.0 compare equal as doubles.
    const auto minus_zero = parse("-0");
    ASSERT_TRUE(minus_zero.has_value());
    EXPECT_EQ(minus_zero->if_number()->kind(), K::Float);
    EXPECT_TRUE(std::signbit(minus_zero->if_number()->float_value()));
}

TEST(JsonReader, StringsDecodeEscapesAndSurrogatePairs) {
    // The raw literal hands the backslashes to the parser untouched. The pair d83d de00 joins as
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, whose UTF-8 form is F0 9F 98 80.
    const auto v = parse(R"("\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t")");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(*v->if_string(), "\xC3\xA9\xF0\x9F\x98\x80/\"\\\b\f\n\r\t");
}

TEST(JsonReader, SyntaxErrorsSayWhatAndWhere) {
    // Lines count from 1 and the column is the number of bytes read on that line, including the
    // offending one, so empty text gives column 0. In {"a" 1} the 1 is the sixth byte, hence
    // column 6. Bad surrogate escapes are reported at their last hex digit, but the raw 0xFF at
    // the closing quote, column 3. A newline restarts the column, as the last row shows.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[\n  1,\n  x]", "expected value at line 3 column 3"},
    };
    for (const auto& [text, message] : rows) {
        SCOPED_TRACE(text);
        const auto v = parse(text);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().message(), message);
    }
}

// A repeated key names the keys that lead to its object; a noting read keeps
// the last value like LastWins and names the repeat nearest the top.
TEST(JsonReader, ARepeatedKeyCarriesTheKeysAroundIt) {
    using Keys = std::vector<std::string>;
    // Enclosing keys run from the outermost inwards and leave array positions out: the object
    // inside the list under "y" gives just x, y. In the fourth row rejection stops at the deep
    // "d", which comes first in the text, while noting prefers "s" at the top. In the last row
    // both repeats lie equally deep and the earlier one is named.
    const struct {
        const char* text;
        std::string rejected_key;  // the first repeat in the text
        Keys rejected_around;
        std::string noted_key;  // the repeat nearest the top
        Keys noted_around;
    } rows[] = {
        {R"({"a":1,"a":2})", "a", {}, "a", {}},
        {R"({"x":{"y":[0,{"k":1,"k":2}]}})", "k", {"x", "y"}, "k", {"x", "y"}},
        {R"([{"a":{"b":1,"b":2}}])", "b", {"a"}, "b", {"a"}},
        {R"({"p":{"q":{"d":1,"d":2}},"r":{"e":1,"e":2},"s":0,"s":1})", "d", {"p", "q"}, "s", {}},
        {R"({"p":{"q":{"d":1,"d":2},"e":1,"e":2}})", "d", {"p", "q"}, "e", {"p"}},
        {R"({"p":{"d":1,"d":2},"q":{"e":1,"e":2}})", "d", {"p"}, "d", {"p"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto rejected = parse(row.text, {.duplicate_keys = DuplicateKeys::Reject});
        ASSERT_FALSE(rejected.has_value());
        EXPECT_EQ(rejected.error().detail(), row.rejected_key);
        EXPECT_EQ(rejected.error().enclosing_keys(), row.rejected_around);
        const auto noted = parse_noting_repeat(row.text);
        ASSERT_TRUE(noted.has_value());
        // The default parse is the reference here: noting a repeat must not change the value that
        // is read.
        EXPECT_EQ(noted->value, parse(row.text).value());
        ASSERT_TRUE(noted->repeat.has_value());
        EXPECT_EQ(noted->repeat->code(), Error::Code::DuplicateField);
        EXPECT_EQ(noted->repeat->detail(), row.noted_key);
        EXPECT_EQ(noted->repeat->enclosing_keys(), row.noted_around);
    }
    const auto plain = parse_noting_repeat(R"({"a":{"b":[1,{"c":2}]},"d":3})");
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->repeat.has_value());
    // A text that does not read fails as it does read either way.
    const auto broken = parse_noting_repeat(R"({"a":1,"a":2,})");
    // The text has both a repeat and a trailing comma; the syntax error wins and no noted result
    // comes back.
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().message(), parse(R"({"a":1,"a":2,})").error().message());
    EXPECT_TRUE(parse("[1,").error().enclosing_keys().empty());
}

TEST(JsonReader, DuplicateKeysRejectedOrLastWins) {
    const auto rejected =
        parse(R"({"a":1,"b":2,"a":3})", ParseOptions{.duplicate_keys = DuplicateKeys::Reject});
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().code(), Error::Code::DuplicateField);
    // Column 16 is the closing quote of the second "a": the repeat is reported as soon as its key
    // has been read, before its value.
    EXPECT_EQ(rejected.error().message(), "duplicate field `a` at line 1 column 16");

    const auto last = parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(last.has_value());
    // The repeat overwrites the member already there, which leaves two members and not three.
    EXPECT_EQ(*last, Value(Object{{"a", Value(3)}, {"b", Value(2)}}));

    // Large objects find repeats through an index; the result is the same.
    std::string text = "{";
    for (int i = 0; i < 40; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The loop leaves a comma after k39, and this last member uses it. The object then has 41
    // written members but 40 distinct keys, which is the size expected below.
    text += "\"k7\":\"again\"}";
    const auto big = parse(text);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->if_object()->size(), 40u);
    EXPECT_EQ(*big->find("k7"), Value("again"));
    EXPECT_FALSE(parse(text, {.duplicate_keys = DuplicateKeys::Reject}).has_value());
}

// Objects of every size around the point where repeats are found through an
// index, each member holding containers of its own (read on the same
// stacks), with a repeat placed first, in the middle and last.
TEST(JsonReader, RepeatsInObjectsOfEverySizeAreFoundAtAnyDepth) {
    for (const int size : {1, 2, 31, 32, 33, 64, 65, 200}) {
        // For size 1 the three positions are the same, and for size 2 the last two are; such
        // repeated runs are harmless.
        for (const int repeated : {0, size / 2, size - 1}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", repeat of k" +
                         std::to_string(repeated));
            Object members;
            std::string text = "[{";
            for (int i = 0; i < size; ++i) {
                // The inner object uses the same key as the member that holds it. A reader that
                // looked for repeats across nesting levels, rather than within one object, would
                // wrongly report it.
                Value inner(Object{{"k" + std::to_string(i), Value(Array{Value(i), Value("x")})}});
                text += "\"k" + std::to_string(i) + "\":" + to_string(inner) + ",";
                // The move comes after to_string has written inner into the text, since inner must
                // not be read afterwards.
                members.push_back({"k" + std::to_string(i), std::move(inner)});
            }
            text += "\"k" + std::to_string(repeated) + "\":\"again\"}]";
            // The expected tree changes the value in place, so the number of members stays at
            // size.
            members[static_cast<std::size_t>(repeated)].value = Value("again");

            const auto last = parse(text);
            ASSERT_TRUE(last.has_value()) << last.error().message();
            EXPECT_EQ(*last, Value(Array{Value(std::move(members))}));

            const auto rejected = parse(text, {.duplicate_keys = DuplicateKeys::Reject});
            ASSERT_FALSE(rejected.has_value());
            // The error lies at the closing quote of the repeated key. Ten bytes follow it, namely
            // :"again" with eight and }] with two, so its column is the text size minus 10.
            EXPECT_EQ(rejected.error().message(), "duplicate field `k" + std::to_string(repeated) +
                                                      "` at line 1 column " +
                                                      std::to_string(text.size() - 10));
        }
    }
}

// Raw bytes are checked as UTF-8 together with what escapes around them
// give, whether the text is plain, escaped or neither.
TEST(JsonReader, StringsOfRawAndEscapedBytesAreCheckedWhole) {
    const std::pair<std::string_view, std::string_view> valid[] = {
        {"\"plain ascii text, long enough for words\"", "plain ascii text, long enough for words"},
        {"\"caf\xC3\xA9 au lait, caf\xC3\xA9 au lait\"",
         "caf\xC3\xA9 au lait, caf\xC3\xA9 au lait"},
        {"\"\\u00e9\xC3\xA9\\n\"", "\xC3\xA9\xC3\xA9\n"},
        {"\"\"", ""},
    };
    for (const auto& [text, decoded] : valid) {
        SCOPED_TRACE(text);
        const auto v = parse(text);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        EXPECT_EQ(*v->if_string(), decoded);
    }
    // In the first row C3 and A9 would form one character if they were adjacent; the escape
    // between them must keep them apart. All three errors point at the closing quote: in the
    // second row that is 1 + 16 + 1 + 1 = 19.
    const std::pair<std::string_view, std::string_view> invalid[] = {
        {"\"\xC3\\n\xA9\"", "invalid unicode code point at line 1 column 6"},
        {"\"0123456789abcdef\xFF\"", "invalid unicode code point at line 1 column 19"},
        {"\"\\t0123456789abcdef\xC3\"", "invalid unicode code point at line 1 column 21"},
    };
    for (const auto& [text, message] : invalid) {
        SCOPED_TRACE(text);
        const auto v = parse(text);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().message(), message);
    }
}

// Strings put together from pieces whose decoded forms are known, at random
// lengths and with random white space after them, so every kind of byte
// meets every offset of the reader's plain-text steps (sixteen and eight
// bytes) and the end of the text. A fault put among the pieces is found
// where it is: a control character at once, bytes that are not UTF-8 once
// the string has closed, a missing close at the end of the text.
TEST(JsonReader, StringsOfMixedPiecesReadPieceByPiece) {
    // Views are enough here, as every entry is a literal that lives for the whole program. Each
    // piece is complete in itself, so any sequence of them makes a valid string body.
    const std::pair<std::string_view, std::string_view> pieces[] = {
        {"a", "a"},
        {"plain words", "plain words"},
        {"0123456789abcdef", "0123456789abcdef"},
        {"\\\"", "\""},
        {"\\\\", "\\"},
        {"\\n", "\n"},
        {"\\/", "/"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\x7f", "\x7f"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    const std::string control_message =
        "control character (\\u0000-\\u001F) found while parsing a string at line 1 column ";
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string body;
        std::string decoded;
        // Takes the engine's numbers directly, and the standard fixes those for a given seed, so
        // the rounds are the same with every standard library. Zero pieces, the empty string, is a
        // possible draw.
        const std::size_t count = random() % 10;
        for (std::size_t i = 0; i < count; ++i) {
            const auto& [text, value] = pieces[random() % std::size(pieces)];
            body += text;
            decoded += value;
        }
        const std::string space(random() % 20, ' ');
        SCOPED_TRACE(body);

        const auto v = parse("\"" + body + "\"" + space);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        EXPECT_EQ(*v->if_string(), decoded);

        // Without the closing quote the spaces belong to the string, so the reader runs to the
        // very end and the column equals the size of the whole text.
        const std::string open = "\"" + body + space;
        const auto unclosed = parse(open);
        ASSERT_FALSE(unclosed.has_value());
        EXPECT_EQ(unclosed.error().message(),
                  "EOF while parsing a string at line 1 column " + std::to_string(open.size()));

        // Faults go between pieces, where they stay what they are.
        const std::size_t at = 1 + body.size();
        const auto control = parse("\"" + body + "\x01" + body + "\"" + space);
        ASSERT_FALSE(control.has_value());
        EXPECT_EQ(control.error().message(), control_message + std::to_string(at + 1));

        // With body "a" the string is five bytes long and the error is at column 5, its closing
        // quote, and not at the 0xFF in column 3. The spaces appended for the parse do not move
        // it.
        const std::string not_utf8 = "\"" + body + "\xFF" + body + "\"";
        const auto invalid = parse(not_utf8 + space);
        ASSERT_FALSE(invalid.has_value());
        EXPECT_EQ(invalid.error().message(),
                  "invalid unicode code point at line 1 column " + std::to_string(not_utf8.size()));
    }
}

// White space of every length and mix, across the reader's sixteen-byte
// steps over it: what follows is found, and placed by line and column.
TEST(JsonReader, WhiteSpaceRunsOfEveryLengthAreSkippedToWhatFollows) {
    const std::string_view blanks = "  \n\t  \r\n    ";
    const auto where = [](const std::string& text, std::size_t index) {
        const std::size_t lines = static_cast<std::size_t>(
            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(index), '\n'));
        // With no newline before index, rfind returns npos, and adding 1 wraps it to 0, the start
        // of the text.
        const std::size_t line_start = text.rfind('\n', index - 1) + 1;
        return "at line " + std::to_string(lines + 1) + " column " +
               std::to_string(index - line_start);
    };
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string space;
        for (std::size_t i = 0; i < length; ++i)
            space += blanks[i % blanks.size()];
        SCOPED_TRACE(length);
        const auto read =
            parse(space + "[" + space + "1" + space + "," + space + "2" + space + "]" + space);
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_EQ(*read, Value(Array{Value(1), Value(2)}));

        const std::string wrong = "[" + space + "x]";
        const auto bad = parse(wrong);
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().message(), "expected value " + where(wrong, wrong.find('x') + 1));

        const std::string open = "[1" + space;
        const auto unclosed = parse(open);
        ASSERT_FALSE(unclosed.has_value());
        // A text that ends right after a newline is placed on the new line at column 0, as happens
        // for length 3.
        EXPECT_EQ(unclosed.error().message(),
                  "EOF while parsing a list " + where(open, open.size()));
    }
}

TEST(JsonReader, NestingDeeperThanTheLimitFails) {
    // Gives depth opening brackets and as many closing ones, so the text is valid JSON at any
    // depth above 0 and only the limit can make it fail.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse(nested(kDefaultMaxDepth)).has_value());
    const auto too_deep = parse(nested(kDefaultMaxDepth + 1));
    ASSERT_FALSE(too_deep.has_value());
    // The error falls on the first bracket past the limit. The literal 129 ties this line to a
    // default of 128, so it must change along with kDefaultMaxDepth.
    EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded at line 1 column 129");
    // A limit passed in the options replaces the default: three nested arrays exceed 2.
    EXPECT_FALSE(parse("[[[1]]]", {.max_depth = 2}).has_value());
}

TEST(JsonReader, WrittenTextReadsBackToTheSameTree) {
    for (const Style style : {Style::Compact, Style::Pretty}) {
        const auto back = parse(to_string(sample(), style));
        ASSERT_TRUE(back.has_value());
        // Equality also requires that numbers built from an int, such as Value(1), compare equal
        // to what the reader makes of their text.
        EXPECT_EQ(*back, sample());
    }
}

}  // namespace
}  // namespace zorvin::json

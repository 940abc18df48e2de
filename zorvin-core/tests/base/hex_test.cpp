/*
 * Pins the text form of the hex encoder and the decoder that reads it back. Fixed pairs fix the
 * digits in both directions, all 256 byte values go through encode and then decode, and refused
 * texts must give the expected error kind, message and, for a bad character, its position. Table
 * rows run under a trace of their text, so a failure shows which input it came from.
 */
#include "zorvin/base/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvin::hex {
namespace {

TEST(HexEncode, WritesTwoLowerCaseDigitsPerByte) {
    // 0x01 must keep its leading zero, and the bytes from 0x80 up would go wrong if they were
    // widened as signed characters.
    const std::vector<std::uint8_t> bytes{0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
    EXPECT_EQ(encode(bytes), "00017f80abff");
    EXPECT_EQ(encode(std::vector<std::uint8_t>{}), "");
    EXPECT_EQ(encode(std::string_view("Az\n")), "417a0a");
}

TEST(HexDecode, ReadsDigitsOfEitherCase) {
    struct Row {
        std::string text;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Row> rows{
        {"", {}},
        {"00", {0x00}},
        {"00017f80abff", {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff}},
        {"ABcDeF", {0xab, 0xcd, 0xef}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto decoded = decode(row.text);
        // Stops the test on an error, since the dereference below needs a value.
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, row.bytes);
    }
}

TEST(HexDecode, RoundTripsEveryByteValue) {
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(decode(encode(bytes)), bytes);
}

TEST(HexDecode, RejectsOddLengthBeforeBadCharactersAndNamesTheFirstBadOne) {
    struct Row {
        std::string text;
        HexError::Kind kind;
        std::size_t position;
        std::string message;
    };
    // "xyz" is both odd and full of bad characters, and the length wins. Positions count bytes:
    // the two bytes of "é" make an even length, and the first is reported as c3. The NUL row
    // passes its length, because a plain literal would end at the NUL and leave the odd text "0".
    const std::vector<Row> rows{
        {"abc", HexError::Kind::odd_length, 0, "Odd number of digits"},
        {"xyz", HexError::Kind::odd_length, 0, "Odd number of digits"},
        {"zz", HexError::Kind::invalid_character, 0, "Invalid character 'z' at position 0"},
        {"0g0h", HexError::Kind::invalid_character, 1, "Invalid character 'g' at position 1"},
        {"00 1", HexError::Kind::invalid_character, 2, "Invalid character ' ' at position 2"},
        {"0x12", HexError::Kind::invalid_character, 1, "Invalid character 'x' at position 1"},
        {"ab'c", HexError::Kind::invalid_character, 2, "Invalid character '\\'' at position 2"},
        {"0\n", HexError::Kind::invalid_character, 1, "Invalid character '\\u{a}' at position 1"},
        {"\xc3\xa9", HexError::Kind::invalid_character, 0,
         "Invalid character '\\u{c3}' at position 0"},
        {std::string("0\0", 2), HexError::Kind::invalid_character, 1,
         "Invalid character '\\u{0}' at position 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto decoded = decode(row.text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, row.kind);
        // The position in the odd-length rows is a filler and is not compared.
        if (row.kind == HexError::Kind::invalid_character) {
            EXPECT_EQ(decoded.error().position, row.position);
        }
        EXPECT_EQ(decoded.error().message(), row.message);
    }
}

}  // namespace
}  // namespace zorvin::hex

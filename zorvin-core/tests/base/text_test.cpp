/*
 * Tests the text helpers: UTF-8 checking and repair, lower-casing, word search, trimming and
 * number formatting. Most tests walk a table of inputs and expected results, with a trace that
 * names the failing row. Where a table cannot reach enough alignments and overlaps, seeded random
 * texts are compared with an answer built a simpler way: piece by piece for decoding, one search
 * per word for the finder. The finder tests need kFinder and kFinderWords to hold the same words
 * in the same order, because a word's position is its bit in the result.
 */
#include "zorvin/base/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zorvin::text {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement character expected in place of each faulty part.
const std::string kFFFD = "\xEF\xBF\xBD";

// Builds expected texts that hold one U+FFFD per rejected byte, such as three for an encoded
// surrogate. A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// One input with its verdict and its repair; in valid rows the repair equals the input. A row with
// a NUL inside must pass a length to std::string, since conversion from a plain literal stops at
// the first NUL.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;  // expected lossy decoding
};

// The count of U+FFFD depends on how far a sequence could still have become a character. E2 82 is
// a proper start, so both bytes together give one. In ED A0 80 the A0 may not follow ED, so ED
// fails alone, and A0 and 80 are then stray bytes: three in all.
TEST(Utf8, ValidityAndLossyDecoding) {
    const Utf8Case cases[] = {
        {"empty", "", true, ""},
        {"ascii", "abc", true, "abc"},
        {"two byte", "\xC3\xA9", true, "\xC3\xA9"},
        {"three byte", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
        {"four byte max", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"last before surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
        {"first after surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
        {"nul byte", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        // Overlongs: C0/C1 are never leads; E0/F0 narrow the second byte.
        {"overlong slash", "\xC0\xAF", false, repeat(kFFFD, 2)},
        {"overlong C1", "\xC1\xBF", false, repeat(kFFFD, 2)},
        {"overlong three byte", "\xE0\x80\xAF", false, repeat(kFFFD, 3)},
        {"overlong four byte", "\xF0\x80\x80\xAF", false, repeat(kFFFD, 4)},
        {"surrogate high", "\xED\xA0\x80", false, repeat(kFFFD, 3)},
        {"surrogate low", "\xED\xBF\xBF", false, repeat(kFFFD, 3)},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, repeat(kFFFD, 4)},
        {"F5 lead", "\xF5\x80\x80\x80", false, repeat(kFFFD, 4)},
        {"FF byte",
         "a\xFF"
         "b",
         false, "a" + kFFFD + "b"},
        {"lone continuation", "\x80", false, kFFFD},
        // A truncated sequence is one maximal subpart: one replacement.
        {"truncated three byte", "\xE2\x82", false, kFFFD},
        {"truncated four byte", "\xF0\x9F\x98", false, kFFFD},
        {"truncated then ascii",
         "\xE2\x82"
         "A",
         false, kFFFD + "A"},
        {"truncated then valid", "\xF0\x9F\xC3\xA9", false, kFFFD + "\xC3\xA9"},
        {"two truncated", "\xE2\x82\xE2\x82", false, kFFFD + kFFFD},
        {"lead then continuation run", "\xC3\x80\x80", false, "\xC3\x80" + kFFFD},
        // The classic mixed example: F1 80 80 | E1 80 | C2 | 41.
        {"mixed", "\xF1\x80\x80\xE1\x80\xC2\x41", false, repeat(kFFFD, 3) + "A"},
        // ASCII runs are skipped a word at a time: faults just past a word,
        // and a character split across words, are still seen.
        {"bad byte after a long ascii run", "abcdefghijkl\xFFmn", false,
         "abcdefghijkl" + kFFFD + "mn"},
        {"character across a word boundary", "abcdefg\xE2\x82\xACxyz", true,
         "abcdefg\xE2\x82\xACxyz"},
        {"truncated at the end of a long run", "abcdefghijklmnop\xE2\x82", false,
         "abcdefghijklmnop" + kFFFD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        const std::string lossy = lossy_utf8(c.bytes);
        EXPECT_EQ(lossy, c.lossy);
        // Repair must leave valid UTF-8 behind, also where the fault touches a good character.
        EXPECT_TRUE(is_valid_utf8(lossy));
        // Code points follow the same replacement rule as lossy decoding.
        EXPECT_EQ(code_points(c.bytes), code_points(lossy));
    }
    EXPECT_EQ(code_points("a\u00E9\U0001F600\xFF\xE2\x82"), U"a\u00E9\U0001F600\uFFFD\uFFFD");
}

// A cut never splits a character, whichever byte of it the limit falls on;
// bytes that are not UTF-8 are cut at the limit.
TEST(Utf8, PrefixCutsBeforeACharacterThatDoesNotFit) {
    struct Row {
        std::string bytes;
        std::size_t max;
        std::string prefix;
    };
    // Three and four bytes long, so that limits, which count bytes and not characters, can fall at
    // different places inside a character.
    const std::string euro = "\xE2\x82\xAC";
    const std::string grin = "\xF0\x9F\x98\x80";
    // Two grins take 8 bytes; at limit 7 the second does not fit whole, so the result drops back
    // to 4 bytes. The run of five 80 bytes is longer than the three continuation bytes a character
    // can have, so there the limit of 6 stands and four of them remain.
    for (const Row& row : std::vector<Row>{
             {"abc", 5, "abc"},
             {"abc", 2, "ab"},
             {"abc", 0, ""},
             {"a" + euro, 4, "a" + euro},
             {"a" + euro, 3, "a"},
             {"a" + euro, 2, "a"},
             {"a" + euro + "b", 4, "a" + euro},
             {grin + grin, 7, grin},
             {grin + grin, 5, grin},
             {grin, 1, ""},
             {"ab\x80\x80\x80\x80\x80", 6, "ab\x80\x80\x80\x80"},
             {"\xFF\xFF\xFF", 2, "\xFF\xFF"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(row.bytes) + " max " + std::to_string(row.max));
        EXPECT_EQ(utf8_prefix(row.bytes, row.max), row.prefix);
    }
}

// Texts put together from pieces of known validity at random lengths, so
// every fault lands at every offset of the word-at-a-time ASCII scan. No
// piece starts with a continuation byte, so no two pieces join.
TEST(Utf8, MixedPiecesAreJudgedAndRepairedPieceByPiece) {
    struct Piece {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    // The one-letter piece shifts what follows by a single byte, while the 16-byte piece makes
    // long ASCII runs. A new piece must not start with a byte from 80 to BF, or it could complete
    // the truncated piece before it and make the joined expectation wrong.
    const Piece pieces[] = {
        {"a", true, "a"},
        {"sixteen letters!", true, "sixteen letters!"},
        {std::string("\0", 1), true, std::string("\0", 1)},
        {"\xC3\xA9", true, "\xC3\xA9"},
        {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xFF", false, kFFFD},
        {"\xC0\xAF", false, repeat(kFFFD, 2)},
        {"\xED\xA0\x80", false, repeat(kFFFD, 3)},
        {"\xE2\x82", false, kFFFD},
        {"\xF0\x9F\x98", false, kFFFD},
        {"a\x80", false, "a" + kFFFD},
    };
    // The fixed seed makes a failing round repeatable with the same standard library. The
    // distributions' algorithm is left to the implementation, so another library may draw other
    // texts.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> count(0, 40);
    // Both bounds are inclusive, hence the minus one; without it an index one past the last piece
    // could be drawn.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        std::string lossy;
        bool valid = true;
        // A count of 0 leaves the text empty, which has to be judged valid and repaired to an
        // empty text.
        for (std::size_t n = count(random); n > 0; --n) {
            const Piece& piece = pieces[pick(random)];
            bytes += piece.bytes;
            lossy += piece.lossy;
            // One faulty piece makes the whole text invalid, because nothing added after it can
            // mend it.
            valid = valid && piece.valid;
        }
        SCOPED_TRACE(round);
        // ASSERT ends the test at the first bad round, whose number is in the trace, instead of
        // reporting up to 2000 of them.
        ASSERT_EQ(is_valid_utf8(bytes), valid);
        ASSERT_EQ(lossy_utf8(bytes), lossy);
    }
}

// Row for helpers that turn one text into another. The texts are std::string so that they can
// carry NUL bytes; the name serves only the trace.
struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Characters that decode are kept and each byte that does not is written as \xHH. The backslash is
// doubled so that a name which really contains the four characters \xFF cannot look like an
// escaped byte.
TEST(Utf8, EscapedBytesTellEveryByte) {
    const struct {
        std::string bytes;
        std::string escaped;
    } cases[] = {
        {"plain.jpg", "plain.jpg"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFF.jpg", "bad\\xFF.jpg"},
        {"\xE2\x82", "\\xE2\\x82"},  // a truncated euro sign: both bytes told
        {"back\\slash", "back\\\\slash"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD stays one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(escaped_bytes(c.bytes), c.escaped);
        EXPECT_TRUE(is_valid_utf8(escaped_bytes(c.bytes)));
    }
    // Lossy decoding would turn both names into the same text, a and U+FFFD; the escaped form has
    // to keep them apart.
    EXPECT_NE(escaped_bytes("a\xFF"), escaped_bytes("a\xFE"));
}

// Lower-casing may change the length: C4 B0 grows from two bytes to three, and E1 BA 9E shrinks
// from three to two. Offsets in the result therefore cannot be used in the input. The ASCII row
// has a Q after its NUL to show that a NUL does not end the work.
TEST(ToLower, FullMappingInRootLocale) {
    const TextCase cases[] = {
        {"ascii", "/Users/A/.GIT", "/users/a/.git"},
        {"ascii punctuation, digits, controls", std::string("@AZ[`az{ 0-9_.~\x7F\t\0Q", 19),
         std::string("@az[`az{ 0-9_.~\x7F\t\0q", 19)},
        {"latin", "/Users/\xC3\x84/X", "/users/\xC3\xA4/x"},
        // Full mapping: İ (U+0130) becomes two code points, i + U+0307.
        {"dotted capital I", "\xC4\xB0", "i\xCC\x87"},
        {"dotted capital I in word", "\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
        // Root locale, not Turkish: plain I stays i without a dotless form.
        {"plain I", "I", "i"},
        {"ascii path", "/Users/Me/BACKUP-2024 (Old).TXT", "/users/me/backup-2024 (old).txt"},
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
        // Final sigma is context-sensitive in full mapping: ς at word end.
        {"sigma at word end", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},
        {"sigma mid word", "\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},
        {"already lower non-ascii", "\xC3\xA4", "\xC3\xA4"},
        {"invalid bytes read lossily",
         "A\xFF"
         "B",
         "a" + kFFFD + "b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_lower(c.input), c.expected);
    }
}

// The words in the rows must already be lower case, since they are searched for as given while
// only the text is folded.
TEST(LowerCase, FindsWordsAsInTheLowerCasedText) {
    struct Row {
        std::string name;
        std::string text;
        std::string word;
        bool found;
    };
    const Row rows[] = {
        {"ascii folded", "/Users/Me/BACKUP/x", "/backup", true},
        {"word at the end", "/srv/Old-MIRROR", "mirror", true},
        {"absent", "/srv/back up/x", "backup", false},
        {"longer than the text", "bak", "backup", false},
        {"kelvin sign lower-cases to k", "/srv/bac\xE2\x84\xAAup", "backup", true},
        // Root locale: İ lower-cases to i and a combining dot above.
        {"dotted capital I", "/\xC4\xB0STANBUL", "istanbul", false},
        {"dotted capital I keeps the rest", "/\xC4\xB0STANBUL", "stanbul", true},
        {"invalid bytes read lossily", "/\xFFTRANSFER", "transfer", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LowerText(row.text).contains(row.word), row.found);
        // The same question answered the plain way, by lowering the whole text and then searching,
        // so that LowerText and to_lower cannot drift apart.
        EXPECT_EQ(to_lower(row.text).find(row.word) != std::string::npos, row.found);
    }
}

// The long texts have 407 and 367 bytes. They must stay longer than the inline room of LowerText;
// if that room grows, lengthen them too, or the case for long texts is no longer tested.
TEST(LowerCase, LowerTextViewsTheLowerCasedText) {
    const std::string long_ascii = "/" + repeat("Deep/", 80) + "BACKUP";
    const std::string long_other = "/" + repeat("\xC3\x84/", 120) + "Backup";
    // The two long rows take their expected text from to_lower, so they prove agreement between
    // the two and not the mapping itself, which the ToLower test covers.
    const TextCase cases[] = {
        {"short ascii", "/Users/Me/X", "/users/me/x"},
        {"longer than the inline room", long_ascii, to_lower(long_ascii)},
        {"long non-ascii", long_other, to_lower(long_other)},
        {"kelvin sign", "\xE2\x84\xAA", "k"},
        {"invalid bytes", "A\xC0\xAF", "a" + kFFFD + kFFFD},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LowerText lower(c.input);
        EXPECT_EQ(lower.view(), c.expected);
        // The empty word counts as found in each text, even in the empty one.
        EXPECT_TRUE(lower.contains(""));
    }
    // The words searched here span the last separator, so both the repeated part and the tail must
    // have been lowered and kept.
    EXPECT_TRUE(LowerText(long_ascii).contains("deep/backup"));
    EXPECT_TRUE(LowerText(long_other).contains("\xC3\xA4/backup"));
}

// More than 64 bytes of words, so the state of the one-pass search carries
// from its first 64 positions into the next.
constexpr WordFinder kFinder{"m5-transfer", "transfer", "migration", "old-mac", "from-",
                             "imported",    "backup",   "backups",   "bak",     "snapshot",
                             "archive",     "",         "k",         "stanbul", "\xC3\xA4x"};
// Keep this list equal to kFinder's, order included: index i here is bit i of the result. The
// empty word is bit 11 and "k" is bit 12. The mask has 64 bits, so the list may not grow past 64
// words.
constexpr std::string_view kFinderWords[] = {
    "m5-transfer", "transfer", "migration", "old-mac", "from-", "imported", "backup",   "backups",
    "bak",         "snapshot", "archive",   "",        "k",     "stanbul",  "\xC3\xA4x"};

// Bit i for each word the lower-cased text contains, the slow way.
std::uint64_t found_by_search(std::string_view text) {
    const std::string lowered = to_lower(text);
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < std::size(kFinderWords); ++i) {
        // Searching for an empty word succeeds at position 0 even in an empty text, so its bit is
        // always set.
        if (lowered.find(kFinderWords[i]) != std::string::npos)
            found |= std::uint64_t{1} << i;
    }
    return found;
}

// Turns the words of a row into the mask find_in should return: "" and "bak" give bits 11 and 8,
// which is 2304. Spell words exactly as in kFinderWords, since an unknown one adds no bit and
// raises no error.
std::uint64_t bits(std::initializer_list<std::string_view> words) {
    std::uint64_t found = 0;
    for (std::string_view word : words) {
        for (std::size_t i = 0; i < std::size(kFinderWords); ++i) {
            if (kFinderWords[i] == word)
                found |= std::uint64_t{1} << i;
        }
    }
    return found;
}

// Each word is reported on its own, even inside another: "backups" also sets "backup" and "k". A
// bit tells presence, not count, so three archives set one bit. In "bbakk" the match has to begin
// at the second b, which a search that restarts too late after the first would miss.
TEST(WordFinder, FindsEveryWordOfTheLowerCasedText) {
    struct Row {
        std::string name;
        std::string text;
        std::uint64_t found;
    };
    const Row rows[] = {
        {"none", "/srv/plain/x.txt", bits({""})},
        {"empty text", "", bits({""})},
        {"folded ascii, nested words", "/Volumes/M5-Transfer/Backups",
         bits({"", "m5-transfer", "transfer", "backup", "backups", "k"})},
        {"word at the very end", "/srv/SNAPSHOT", bits({"", "snapshot"})},
        {"word cut off at the end", "/srv/snapsho", bits({""})},
        {"overlapping starts", "/x/bbakk", bits({"", "bak", "k"})},
        {"repeated words", "/archive/ARCHIVE/archive", bits({"", "archive"})},
        {"kelvin sign lower-cases to k", "/srv/BA\xE2\x84\xAA", bits({"", "bak", "k"})},
        // Root locale: "İ" lower-cases to "i" and a combining dot above.
        {"dotted capital I breaks a word", "/\xC4\xB0MPORTED", bits({""})},
        {"dotted capital I keeps the rest", "/\xC4\xB0STANBUL", bits({"", "stanbul"})},
        {"invalid bytes read lossily", "/\xFFTRANSFER\xC0", bits({"", "transfer"})},
        {"non-ascii word", "/\xC3\x84X", bits({"", "\xC3\xA4x"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kFinder.find_in(row.text), row.found);
        // Checks the expected mask against the slow search as well, so a mistake in the row is
        // told apart from one in the finder.
        EXPECT_EQ(found_by_search(row.text), row.found);
    }
}

// Seeded random texts over letters of the words, upper and lower case, a
// separator and a few non-ASCII characters: the one pass agrees with a
// search for each word in to_lower's text.
TEST(WordFinder, AgreesWithSearchingEachWordOnRandomTexts) {
    // Characters of several bytes are single pieces, so they stay whole and FF is the only source
    // of invalid text.
    const std::vector<std::string> pieces = {
        "a",        "B",        "k",   "K", "r", "S", "t",
        "/",        "-",        "5",   "m", "p", "n", "c",
        "h",        "i",        "v",   "e", "u", "x", "\xE2\x84\xAA",
        "\xC4\xB0", "\xC3\x84", "\xFF"};
    const std::vector<std::string> words = {"backup", "Archive", "SNAPSHOT", "m5-transfer",
                                            "stanbul"};
    // The standard fixes the output of mt19937, and the values are used directly with a modulo, so
    // seed 12 gives the same texts with any standard library.
    std::mt19937 random(12);
    for (int n = 0; n < 5000; ++n) {
        std::string text;
        // From 0 to 39 pieces, so empty texts occur too.
        const int length = int(random() % 40);
        for (int i = 0; i < length; ++i) {
            // About one piece in eight is a whole word, because single letters drawn at random
            // would rarely spell a long one.
            text += random() % 8 == 0 ? words[random() % words.size()]
                                      : pieces[random() % pieces.size()];
        }
        SCOPED_TRACE(text);
        ASSERT_EQ(kFinder.find_in(text), found_by_search(text));
    }
}

// Unlike to_lower, this folds A to Z and nothing else: the bytes of Ä and İ stay as they are, and
// FF is not replaced, so the length never changes here.
TEST(AsciiFolding, LowerCasesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Macintosh HD-09_[Z]@"), "macintosh hd-09_[z]@");
    // Non-ASCII letters and invalid bytes pass through untouched.
    EXPECT_EQ(ascii_lower("\xC3\x84\xC4\xB0\xFF"), "\xC3\x84\xC4\xB0\xFF");
}

// The codes of '@' and '`' differ by 0x20, just as those of 'A' and 'a' do, so a comparison that
// merely ignored that bit would call them equal. The last bytes of Ä and ä, 84 and A4, differ by
// the same amount and must stay different too.
TEST(AsciiFolding, EqualIgnoringAsciiCase) {
    EXPECT_TRUE(ascii_equal_ignore_case("Macintosh HD", "MACINTOSH hd"));
    EXPECT_TRUE(ascii_equal_ignore_case("", ""));
    EXPECT_FALSE(ascii_equal_ignore_case("Macintosh HD", "Macintosh HD "));
    EXPECT_FALSE(ascii_equal_ignore_case("\xC3\x84", "\xC3\xA4"));
    // '@' and '`' sit next to the letters; folding must not touch them.
    EXPECT_FALSE(ascii_equal_ignore_case("@", "`"));
}

// Trimming works on whole characters. E3 80 is the start of the ideographic space E3 80 80 but is
// unfinished, so it stays and also protects the space before it. White space between kept bytes is
// left alone.
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const TextCase cases[] = {
        {"ascii", " \t\r\n x y \n", "x y"},
        {"no break space", "\xC2\xA0x\xC2\xA0", "x"},
        {"ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
        {"line separator", "\xE2\x80\xA8x\xE2\x80\xA8", "x"},
        {"next line U+0085", "\xC2\x85x", "x"},
        // U+200B has no White_Space property.
        {"zero width space kept", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"only white space", " \xC2\xA0\xE3\x80\x80 ", ""},
        {"empty", "", ""},
        {"invalid byte stops trimming", " \xFF \xFF ", "\xFF \xFF"},
        {"truncated sequence at end", "x \xE3\x80", "x \xE3\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.input), c.expected);
    }
}

// 1.25 and 1.75 are exact in binary, so at one decimal both are true ties and go to the even
// digit: 1.2 and 1.8. 61/64 is exactly 0.953125, which is no tie at three decimals and rounds down
// to 0.953.
TEST(Fixed, RoundsTheExactBinaryValueTiesToEven) {
    struct Row {
        double value;
        int decimals;
        std::string text;
    } rows[] = {{1.25, 1, "1.2"}, {1.75, 1, "1.8"},          {0.95, 2, "0.95"},
                {0.9, 2, "0.90"}, {61.0 / 64.0, 3, "0.953"}, {5120.0, 2, "5120.00"},
                {0.0, 1, "0.0"}};
    for (const Row& row : rows) {
        EXPECT_EQ(fixed(row.value, row.decimals), row.text) << row.value;
    }
}

}  // namespace
// The report, the scan's progress lines and the page share the first rule;
// the volume summary keeps GB as its largest unit.
TEST(FormatBytes, OneDecimalUpToTerabytes) {
    // The unit is chosen from the byte count before rounding, so 1,048,575 bytes, one short of a
    // megabyte, print as 1024.0 KB and not 1.0 MB. 1280 bytes are 1.25 KB, a tie that goes to 1.2.
    // With TB as the largest unit, the highest 64-bit value reads 16777216.0 TB, which is 2^24.
    const std::pair<std::uint64_t, std::string> rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},
        {1'048'575, "1024.0 KB"},
        {1'048'576, "1.0 MB"},
        {1'073'741'824, "1.0 GB"},
        {1'099'511'627'776, "1.0 TB"},
        {5ULL << 40, "5.0 TB"},
        {UINT64_MAX, "16777216.0 TB"},
    };
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

TEST(FormatBytes, UpToGigabytesWithTwoDecimalsThere) {
    // Only the GB step has two decimals: one byte below it the text is still 1024.0 MB, at it 1.00
    // GB. No larger unit follows, so 5 TB are written as 5120.00 GB.
    const std::pair<std::uint64_t, std::string> rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},
        {1'048'575, "1024.0 KB"},
        {1'048'576, "1.0 MB"},
        {1'073'741'823, "1024.0 MB"},
        {1'073'741'824, "1.00 GB"},
        {5ULL << 40, "5120.00 GB"},
    };
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(format_bytes_up_to_gb(bytes), text) << bytes;
}

}  // namespace zorvin::text

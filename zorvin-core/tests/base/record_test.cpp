/*
 * Checks that records described by field tables are written as JSON and read back with exact
 * values and exact error messages. The sample structs are plain data; their Describe, DescribeEnum
 * and Codec specialisations drive the record templates and stand before the tests because a
 * specialisation must be declared before its first use. Many reading tests send one text through
 * from_json and, parsed into a tree, through from_value, as the two paths differ in error
 * positions, repeated keys and visiting order. Expected messages and columns are literal, so
 * renaming, reordering or changing a field in a description can break them.
 */
#include "zorvin/base/record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

// Test-only records shaped like the stored and exchanged ones: every field
// kind, nested records, an enumeration, lists, paths and narrow integers.
namespace sample {

// Its JSON names are lower case while those of Risk are capitalised, which lets the tests show
// that names are matched by exact case.
enum class Source { Spotlight, Unknown };
enum class Risk { Low, Medium, High };
// A single variant gives the shortest form of the unknown-variant message, "expected `only`", with
// no "or" and no "one of".
enum class Single { Only };

struct Media {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> duration_seconds;
    std::optional<std::string> codec;
    std::optional<std::uint64_t> bitrate;
};

// It has no equality operator, so the tests compare nodes by writing them and comparing the texts.
struct Node {
    std::string id;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t allocated_size = 0;
    std::optional<std::string> hash;
    bool sampled = false;
    zorvin::timefmt::UtcInstant modified_at;
    std::optional<zorvin::timefmt::UtcInstant> last_used_at;
    std::optional<Source> last_used_source;
    std::vector<std::string> tokens;
    std::optional<Media> media;
    std::string volume_id;
    std::optional<Media> audio;
};

// Report family: unknown keys refused.
struct Flags {
    bool used_model = false;
    std::uint64_t files_modified = 0;
    std::uint64_t groups = 0;
};
// Two fields give the "expected `a` or `b`" wording of the unknown-field message; One gives
// "expected `a`" and the singular "1 element", and Flags the "one of" list.
struct Pair {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
};
struct One {
    std::uint64_t a = 0;
};
struct Scan {
    std::string root;
    std::uint64_t count = 0;
    std::uint64_t dirs_not_entered = 0;
};
// A defaulted field before the end of the positional form.
struct Cluster {
    std::string id;
    // This initialiser differs on purpose from the default in Describe: a key missing from the
    // input yields Medium, and only a Cluster built in C++ starts at Low. The same holds for
    // weight, 7 against 0.
    Risk risk = Risk::Low;
    std::uint32_t weight = 0;
    // A float rather than a double, so that the writer's choice of digits for the narrower type
    // can be seen.
    float score = 0;
    std::uint64_t file_count = 0;
    std::optional<std::string> note;
};

// Request records: trailing optional fields may be left off the array form.
struct Request {
    std::filesystem::path db_path;
    std::string scan_id;
    std::optional<std::filesystem::path> output_path;
    std::optional<std::uint32_t> bucket_width;
};

// Has no Describe: its Codec makes it read and write as the bare string, so a list of ids is
// ["x","y"] and not a list of objects.
struct Id {
    std::string value;
};

struct Bag {
    std::map<std::string, std::uint64_t> counts;
    // Holds arbitrary JSON that passes through a read and a write unchanged, unlike counts, whose
    // std::map sorts its keys.
    zorvin::json::Value extra;
    std::vector<Id> ids;
    std::int64_t delta = 0;
    std::optional<Single> single;
};

}  // namespace sample

namespace rec = zorvin::record;

// The names serve both for matching the input and for the list in the unknown-variant message,
// which follows the order of this array.
template <>
struct zorvin::record::DescribeEnum<sample::Source> {
    static constexpr std::array names{std::pair{sample::Source::Spotlight, "spotlight"},
                                      std::pair{sample::Source::Unknown, "unknown"}};
};
template <>
struct zorvin::record::DescribeEnum<sample::Risk> {
    static constexpr std::array names{std::pair{sample::Risk::Low, "Low"},
                                      std::pair{sample::Risk::Medium, "Medium"},
                                      std::pair{sample::Risk::High, "High"}};
};
template <>
struct zorvin::record::DescribeEnum<sample::Single> {
    static constexpr std::array names{std::pair{sample::Single::Only, "only"}};
};

// The order of the tuple is the order of the written keys. Each field here uses rec::field, so an
// absent optional is written as null instead of being left out.
template <>
struct zorvin::record::Describe<sample::Media> {
    using M = sample::Media;
    // Error messages quote this name, as in "expected struct Media".
    static constexpr std::string_view name = "Media";
    static constexpr auto fields =
        std::make_tuple(rec::field("width", &M::width), rec::field("height", &M::height),
                        rec::field("duration_seconds", &M::duration_seconds),
                        rec::field("codec", &M::codec), rec::field("bitrate", &M::bitrate));
};

// The tuple order fixes three things: the order of written keys, the meaning of each position in
// the array form, and which field is named when several are missing. No unknown_keys is set, and
// unknown keys are then skipped.
template <>
struct zorvin::record::Describe<sample::Node> {
    using N = sample::Node;
    static constexpr std::string_view name = "Node";
    static constexpr auto fields = std::make_tuple(
        rec::field("id", &N::id), rec::field("path", &N::path), rec::field("size", &N::size),
        rec::defaulted("allocated_size", &N::allocated_size), rec::field("hash", &N::hash),
        rec::field("sampled", &N::sampled), rec::field("modified_at", &N::modified_at),
        rec::omit_if_absent("last_used_at", &N::last_used_at),
        rec::omit_if_absent("last_used_source", &N::last_used_source),
        rec::field("tokens", &N::tokens), rec::field("media", &N::media),
        rec::field("volume_id", &N::volume_id), rec::omit_if_absent("audio", &N::audio));
};

template <>
struct zorvin::record::Describe<sample::Flags> {
    using F = sample::Flags;
    static constexpr std::string_view name = "Flags";
    static constexpr auto fields = std::make_tuple(rec::field("used_model", &F::used_model),
                                                   rec::field("files_modified", &F::files_modified),
                                                   rec::field("groups", &F::groups));
    // A key outside the tuple makes the read fail with a message listing the field names in tuple
    // order.
    static constexpr auto unknown_keys = rec::UnknownKeys::Reject;
};
template <>
struct zorvin::record::Describe<sample::Pair> {
    static constexpr std::string_view name = "Pair";
    static constexpr auto fields =
        std::make_tuple(rec::field("a", &sample::Pair::a), rec::field("b", &sample::Pair::b));
    static constexpr auto unknown_keys = rec::UnknownKeys::Reject;
};
template <>
struct zorvin::record::Describe<sample::One> {
    static constexpr std::string_view name = "One";
    static constexpr auto fields = std::make_tuple(rec::field("a", &sample::One::a));
    static constexpr auto unknown_keys = rec::UnknownKeys::Reject;
};
template <>
struct zorvin::record::Describe<sample::Scan> {
    using S = sample::Scan;
    static constexpr std::string_view name = "Scan";
    static constexpr auto fields =
        std::make_tuple(rec::field("root", &S::root), rec::field("count", &S::count),
                        rec::defaulted("dirs_not_entered", &S::dirs_not_entered));
    static constexpr auto unknown_keys = rec::UnknownKeys::Reject;
};
template <>
struct zorvin::record::Describe<sample::Cluster> {
    using C = sample::Cluster;
    static constexpr std::string_view name = "Cluster";
    // A default may be a plain value, as for risk, or a callable that makes one, as for weight.
    // Both differ from the struct's own initialisers, so a test can tell which of the two was
    // applied.
    static constexpr auto fields = std::make_tuple(
        rec::field("id", &C::id), rec::defaulted("risk", &C::risk, sample::Risk::Medium),
        rec::defaulted("weight", &C::weight, [] { return std::uint32_t{7}; }),
        rec::field("score", &C::score), rec::field("file_count", &C::file_count),
        rec::omit_if_absent("note", &C::note));
    static constexpr auto unknown_keys = rec::UnknownKeys::Reject;
    // Applies to the array form only: note has to be present there, if only as null, although the
    // object form may omit its key.
    static constexpr auto array_optionals = rec::ArrayOptionals::MustBeGiven;
};
template <>
struct zorvin::record::Describe<sample::Request> {
    using R = sample::Request;
    static constexpr std::string_view name = "Request";
    static constexpr auto fields = std::make_tuple(
        rec::field("db_path", &R::db_path), rec::field("scan_id", &R::scan_id),
        rec::field("output_path", &R::output_path), rec::field("bucket_width", &R::bucket_width));
    // Lets the array form stop after scan_id, even though output_path and bucket_width are
    // declared with rec::field.
    static constexpr auto array_optionals = rec::ArrayOptionals::MayBeLeftOff;
};
template <>
struct zorvin::record::Codec<sample::Id>
    : rec::NewtypeCodec<sample::Id, std::string, &sample::Id::value> {};
template <>
struct zorvin::record::Describe<sample::Bag> {
    using B = sample::Bag;
    static constexpr std::string_view name = "Bag";
    static constexpr auto fields =
        std::make_tuple(rec::field("counts", &B::counts), rec::field("extra", &B::extra),
                        rec::field("ids", &B::ids), rec::field("delta", &B::delta),
                        rec::field("single", &B::single));
};

namespace {

using zorvin::json::Value;
using zorvin::timefmt::from_civil;

// Sets no optional, so the three omit_if_absent fields leave no key while hash and media appear as
// null. kPlainNode is the exact text this node is written as; change the two together.
sample::Node plain_node() {
    sample::Node n;
    n.id = "n1";
    n.path = "/data/a b.txt";
    n.size = 10;
    n.allocated_size = 4096;
    n.modified_at = from_civil({2024, 3, 1}, 9, 30, 0);
    n.tokens = {"a", "b", "txt"};
    n.volume_id = "vol";
    return n;
}

constexpr std::string_view kPlainNode =
    R"({"id":"n1","path":"/data/a b.txt","size":10,"allocated_size":4096,"hash":null,)"
    R"("sampled":false,"modified_at":"2024-03-01T09:30:00Z","tokens":["a","b","txt"],)"
    R"("media":null,"volume_id":"vol"})";

// Returns the top-level keys in the order they stand in the text; nested objects are not entered.
// The text must parse to a JSON object, since the parse result and the object pointer are both
// dereferenced directly.
std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    const auto tree = zorvin::json::parse(text);
    for (const auto& m : *tree->if_object())
        keys.push_back(m.key);
    return keys;
}

// A read on both paths: the text path and, from the same text parsed into a
// tree, the tree path.
template <class T>
struct BothPaths {
    std::expected<T, rec::Error> text;
    std::expected<T, rec::Error> tree;
};
template <class T>
BothPaths<T> read_both(std::string_view text) {
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. If the parse fails, a default Value is read instead, so the empty
    // result is not dereferenced.
    const auto tree = zorvin::json::parse(text);
    EXPECT_TRUE(tree.has_value()) << text;
    return {rec::from_json<T>(text), rec::from_value<T>(tree ? *tree : Value())};
}

// Gives successful reads a fixed text, so a test can compare outcomes as strings and a read that
// unexpectedly succeeds shows up as a mismatch.
std::string error_of(const auto& result) {
    return result ? std::string("<no error>") : result.error().message();
}

TEST(RecordWrite, KeysInDeclarationOrderAndAbsentOptionalsLeftOutOnlyWhereDeclared) {
    const auto plain = rec::to_json(plain_node());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, kPlainNode);
    // Thirteen fields are declared and the three omit_if_absent ones are unset, which leaves ten
    // keys.
    EXPECT_EQ(keys_of(*plain).size(), 10u);

    sample::Node full = plain_node();
    // The last argument is in nanoseconds: 250'000'000 is a quarter of a second and is written as
    // ".250", while a whole second has no fraction at all.
    full.last_used_at = from_civil({2024, 1, 2}, 3, 4, 5, 250'000'000);
    full.last_used_source = sample::Source::Spotlight;
    full.audio = sample::Media{
        .width = 1, .height = {}, .duration_seconds = 1.5, .codec = "aac", .bitrate = 320};
    const auto written = rec::to_json(full);
    ASSERT_TRUE(written.has_value());
    const std::vector<std::string> expected_keys{
        "id",      "path",        "size",         "allocated_size",   "hash",
        "sampled", "modified_at", "last_used_at", "last_used_source", "tokens",
        "media",   "volume_id",   "audio"};
    EXPECT_EQ(keys_of(*written), expected_keys);
    // Searching for the two members as one string also proves that they are adjacent and in this
    // order.
    EXPECT_NE(written->find(
                  R"("last_used_at":"2024-01-02T03:04:05.250Z","last_used_source":"spotlight")"),
              std::string::npos);
    EXPECT_NE(
        written->find(
            R"("audio":{"width":1,"height":null,"duration_seconds":1.5,"codec":"aac","bitrate":320})"),
        std::string::npos);
}

// Pins an indent of two spaces, no newline at the end, and empty maps and lists kept on one line
// as {} and [].
TEST(RecordWrite, PrettyLayout) {
    const sample::Scan scan{.root = "/r", .count = 0, .dirs_not_entered = 0};
    EXPECT_EQ(rec::to_json(scan, rec::Style::Pretty).value(),
              "{\n  \"root\": \"/r\",\n  \"count\": 0,\n  \"dirs_not_entered\": 0\n}");
    const sample::Bag bag{};
    EXPECT_EQ(rec::to_json(bag, rec::Style::Pretty).value(),
              "{\n  \"counts\": {},\n  \"extra\": null,\n  \"ids\": [],\n  \"delta\": 0,\n"
              "  \"single\": null\n}");
}

TEST(RecordWrite, FloatsInTheirOwnShortestFormAndNonFiniteAsNull) {
    // The float nearest to 128.1 is exactly 128.100006103515625. Widening it to double before
    // formatting would print the extra digits; the shortest text that identifies the float is
    // 128.1.
    const sample::Cluster c{.id = "c",
                            .risk = sample::Risk::High,
                            .weight = 3,
                            .score = 128.1f,
                            .file_count = 2,
                            .note = {}};
    EXPECT_EQ(rec::to_json(c).value(),
              R"({"id":"c","risk":"High","weight":3,"score":128.1,"file_count":2})");

    sample::Media m;
    // JSON has no NaN, so the value is written as null, and null reads back into an optional as
    // absent. The round trip therefore turns a NaN into no value.
    m.duration_seconds = std::numeric_limits<double>::quiet_NaN();
    const std::string text = rec::to_json(m).value();
    EXPECT_EQ(
        text,
        R"({"width":null,"height":null,"duration_seconds":null,"codec":null,"bitrate":null})");
    EXPECT_FALSE(rec::from_json<sample::Media>(text)->duration_seconds.has_value());
}

TEST(RecordWrite, PathThatIsNotUtf8CannotBeWritten) {
    sample::Node n = plain_node();
    // The byte 0xFF cannot occur in UTF-8, while JSON text has to be Unicode. Writing reports an
    // error instead of replacing the byte, both for text and for a tree.
    n.path = std::filesystem::path(std::string("/data/\xFF.txt"));
    const auto written = rec::to_json(n);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), rec::Error::Kind::InvalidUtf8Path);
    EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(rec::to_value(n).has_value());
}

TEST(RecordRead, WrittenNodeReadsBackEqualOnBothPaths) {
    sample::Node full = plain_node();
    full.hash = "ab";
    // One nanosecond is the smallest step of this argument, so a reader or writer that dropped
    // precision would change the compared text.
    full.last_used_at = from_civil({2024, 1, 2}, 3, 4, 5, 1);
    full.last_used_source = sample::Source::Unknown;
    full.media =
        sample::Media{.width = 4, .height = 3, .duration_seconds = {}, .codec = {}, .bitrate = {}};
    const std::string text = rec::to_json(full).value();
    const auto back = read_both<sample::Node>(text);
    ASSERT_TRUE(back.text.has_value()) << error_of(back.text);
    ASSERT_TRUE(back.tree.has_value()) << error_of(back.tree);
    EXPECT_EQ(rec::to_json(*back.text).value(), text);
    EXPECT_EQ(rec::to_json(*back.tree).value(), text);
}

// The keys come in another order than declared, allocated_size and audio are missing, and junk is
// unknown and nested, so skipping it has to pass over a whole subtree.
TEST(RecordRead, ObjectFormDefaultsUnknownKeysAndOffsetTimes) {
    const auto node = rec::from_json<sample::Node>(
        R"({"volume_id":"vol","id":"n1","path":"/p","size":1,"sampled":true,)"
        R"("modified_at":"2024-03-01T11:30:00+02:00","tokens":[],"hash":null,"media":null,)"
        R"("last_used_source":null,"junk":{"deep":[1,{"x":null}]}})");
    ASSERT_TRUE(node.has_value()) << error_of(node);
    EXPECT_EQ(node->allocated_size, 0u);
    EXPECT_FALSE(node->last_used_source.has_value());
    EXPECT_FALSE(node->audio.has_value());
    const std::string again = rec::to_json(*node).value();
    EXPECT_EQ(again.find("junk"), std::string::npos);
    // 11:30 at offset +02:00 is 09:30 UTC; the offset is applied on reading and is not kept.
    EXPECT_NE(again.find(R"("modified_at":"2024-03-01T09:30:00Z")"), std::string::npos);
}

// The text path adds a position to the message and the tree path has none to give. For a scalar
// the column is that of its last character: in {"media":5} the 5 is column 10. For an unexpected
// list or object it is the column just before the opening bracket: in {"path":["a"]} the bracket
// is column 9 and the error says 8.
TEST(RecordRead, ErrorsOnBothPaths) {
    struct Row {
        std::string_view name;
        std::string_view text;
        std::string_view text_error;  // with the position suffix
        std::string_view tree_error;
    };
    // In the first row allocated_size and hash are missing as well, but one has a default and the
    // other is optional, so sampled is the first field reported. Column 32 is the closing brace,
    // where the reader first knows that no more keys follow. A default replaces a missing key
    // only; an explicit null for allocated_size is still a type error.
    const Row rows[] = {
        {"missing required", R"({"id":"n1","path":"/p","size":1})",
         "missing field `sampled` at line 1 column 32", "missing field `sampled`"},
        {"first missing in declaration order is named",
         R"({"volume_id":"v","tokens":[],"id":"n1","path":"/p","size":1,"sampled":false})",
         "missing field `modified_at` at line 1 column 76", "missing field `modified_at`"},
        {"null for a defaulted field", R"({"allocated_size":null})",
         "invalid type: null, expected u64 at line 1 column 22",
         "invalid type: null, expected u64"},
        {"null for a required text", R"({"id":null})",
         "invalid type: null, expected a string at line 1 column 10",
         "invalid type: null, expected a string"},
        {"neither object nor array", R"("n1")",
         "invalid type: string \"n1\", expected struct Node at line 1 column 4",
         "invalid type: string \"n1\", expected struct Node"},
        {"nested record of the wrong type", R"({"media":5})",
         "invalid type: integer `5`, expected struct Media at line 1 column 10",
         "invalid type: integer `5`, expected struct Media"},
        {"list of the wrong type", R"({"tokens":{"a":1}})",
         "invalid type: map, expected a sequence at line 1 column 10",
         "invalid type: map, expected a sequence"},
        {"time that is not a string", R"({"modified_at":5})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
         "column 16",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {"time text out of range", R"({"modified_at":"2024-13-01T00:00:00Z"})",
         "input is out of range at line 1 column 37", "input is out of range"},
        {"capitalised variant", R"({"last_used_source":"Spotlight"})",
         "unknown variant `Spotlight`, expected `spotlight` or `unknown` at line 1 column 31",
         "unknown variant `Spotlight`, expected `spotlight` or `unknown`"},
        {"u32 too wide", R"({"media":{"width":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 28",
         "invalid value: integer `4294967296`, expected u32"},
        {"path not a string", R"({"path":["a"]})",
         "invalid type: sequence, expected path string at line 1 column 8",
         "invalid type: sequence, expected path string"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = read_both<sample::Node>(row.text);
        EXPECT_EQ(error_of(read.text), row.text_error);
        EXPECT_EQ(error_of(read.tree), row.tree_error);
    }
}

// A whole number written as 1.0 or 1e3 is still a float and is refused. 18446744073709551616 is
// 2^64, one above the u64 maximum; it no longer fits an integer, so it is parsed as a float and
// the message shows it as one.
TEST(RecordRead, UnsignedCountersRefuseFloatsNegativesAndTooLarge) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"1.0", "invalid type: floating point `1.0`, expected u64"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64"},
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"\"5\"", "invalid type: string \"5\", expected u64"},
        {"true", "invalid type: boolean `true`, expected u64"},
    };
    for (const auto& [value, message] : rows) {
        SCOPED_TRACE(value);
        const std::string text = R"({"root":"r","count":)" + std::string(value) + "}";
        const auto read = read_both<sample::Scan>(text);
        EXPECT_EQ(error_of(read.tree), message);
        // The value ends just before the closing brace, so its last character is at column
        // text.size() - 1.
        EXPECT_EQ(error_of(read.text),
                  std::string(message) + " at line 1 column " + std::to_string(text.size() - 1));
    }
    // The largest u64 must arrive exactly; passing through a double would round it to 2^64.
    const auto max = read_both<sample::Scan>(R"({"root":"r","count":18446744073709551615})");
    ASSERT_TRUE(max.text.has_value());
    ASSERT_TRUE(max.tree.has_value());
    EXPECT_EQ(max.text->count, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(max.tree->count, std::numeric_limits<std::uint64_t>::max());
}

// On the text path the error stands at the closing quote of the unknown key, before its value is
// read: in {"c":1} that is column 4.
TEST(RecordRead, UnknownKeysRejectedNamingFieldsInDeclarationOrder) {
    EXPECT_EQ(error_of(rec::from_json<sample::Flags>(R"({"used_model":true,"x":1})")),
              "unknown field `x`, expected one of `used_model`, `files_modified`, `groups` at "
              "line 1 column 22");
    EXPECT_EQ(error_of(rec::from_json<sample::Pair>(R"({"c":1})")),
              "unknown field `c`, expected `a` or `b` at line 1 column 4");
    // Built as a tree directly, so the message carries no position.
    EXPECT_EQ(error_of(rec::from_value<sample::One>(Value(zorvin::json::Object{{"b", Value(1)}}))),
              "unknown field `b`, expected `a`");
}

TEST(RecordRead, AOneFieldRecordExpectsOneElement) {
    EXPECT_EQ(error_of(rec::from_value<sample::One>(Value(zorvin::json::Array{}))),
              "invalid length 0, expected struct One with 1 element");
}

TEST(RecordRead, DefaultedFieldsTakeTheirDefaults) {
    // The default taken on reading is written out afterwards like any other value, so a read
    // followed by a write can add keys.
    const auto scan = rec::from_json<sample::Scan>(R"({"root":"r","count":2})");
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->dirs_not_entered, 0u);
    EXPECT_EQ(rec::to_json(*scan).value(), R"({"root":"r","count":2,"dirs_not_entered":0})");

    const auto cluster = rec::from_json<sample::Cluster>(R"({"id":"c","score":1,"file_count":3})");
    ASSERT_TRUE(cluster.has_value()) << error_of(cluster);
    EXPECT_EQ(cluster->risk, sample::Risk::Medium);
    EXPECT_EQ(cluster->weight, 7u);
}

// The text path meets the second count while reading and stops at the end of that key, column 29.
// The tree path reports no duplicate and keeps the later value, 2.
TEST(RecordRead, RepeatedKeyRefusedOnTextPathLastWinsOnTreePath) {
    const std::string_view text = R"({"root":"r","count":1,"count":2})";
    const auto read = read_both<sample::Scan>(text);
    EXPECT_EQ(error_of(read.text), "duplicate field `count` at line 1 column 29");
    ASSERT_TRUE(read.tree.has_value());
    EXPECT_EQ(read.tree->count, 2u);
}

// With several errors in one input, the one reported depends on the visiting order, so the two
// paths may name different fields for the same text.
TEST(RecordRead, TreePathVisitsKeysInByteOrder) {
    // Two bad fields: the text path meets `size` first, the tree path `id`.
    const auto read = read_both<sample::Node>(R"({"size":"x","id":5})");
    EXPECT_EQ(error_of(read.text), "invalid type: string \"x\", expected u64 at line 1 column 11");
    EXPECT_EQ(error_of(read.tree), "invalid type: integer `5`, expected a string");
    // Unknown keys too: "a" sorts before "groups".
    const auto flags = read_both<sample::Flags>(R"({"groups":"bad","a":1})");
    EXPECT_EQ(error_of(flags.tree),
              "unknown field `a`, expected one of `used_model`, `files_modified`, `groups`");
    EXPECT_EQ(error_of(flags.text),
              "invalid type: string \"bad\", expected u64 at line 1 column 15");
}

TEST(RecordRead, TrailingTextAfterTheRecordFailsOnTextPath) {
    // The record ends at column 22 and the space is skipped, so the error points at the x in
    // column 24. Whitespace alone around a record is accepted, as the next check shows.
    EXPECT_EQ(error_of(rec::from_json<sample::Scan>(R"({"root":"r","count":1} x)")),
              "trailing characters at line 1 column 24");
    EXPECT_TRUE(rec::from_json<sample::Scan>("\n {\"root\":\"r\",\"count\":1}\n ").has_value());
}

TEST(RecordRead, PositionsCountLinesFromOne) {
    // Columns start again on each line: on the third line two spaces, the quoted key, the colon
    // and a space fill eleven columns, so -3 ends at column 13.
    EXPECT_EQ(error_of(rec::from_json<sample::Scan>("{\n  \"root\": \"r\",\n  \"count\": -3\n}")),
              "invalid value: integer `-3`, expected u64 at line 3 column 13");
}

// Builds the array form of a Node from its first values in field order. Thirteen elements fill the
// record, and the fourteenth is a surplus one for the "too long" case, so elements must not exceed
// 14.
std::string node_array(std::size_t elements) {
    const std::string_view values[] = {
        R"("n1")", R"("/p")", "1",  "0",    "null",     "false", R"("2024-03-01T09:30:00Z")",
        "null",    "null",    "[]", "null", R"("vol")", "null",  "1"};
    std::string out = "[";
    for (std::size_t i = 0; i < elements; ++i)
        out += (i ? "," : "") + std::string(values[i]);
    return out + "]";
}

TEST(RecordRead, PositionalForm) {
    struct Row {
        std::string name;
        std::string text;
        std::string text_error;  // empty: reads
        std::string tree_error;
    };
    // Missing trailing elements are accepted if their fields can do without them: node_array(12)
    // lacks only audio, while node_array(11) also lacks the required volume_id. A short array is
    // reported at its closing bracket, a surplus element on the text path at that element. The
    // reported length counts the values present, so ["c"] gives 1 although risk and weight, which
    // come next, have defaults.
    const Row rows[] = {
        {"node with every element", node_array(13), "", ""},
        {"node without the last omitted optional", node_array(12), "", ""},
        {"node one short of its last required field", node_array(11),
         "invalid length 11, expected struct Node with 13 elements at line 1 column " +
             std::to_string(node_array(11).size()),
         "invalid length 11, expected struct Node with 13 elements"},
        {"node too long", node_array(14),
         "trailing characters at line 1 column " + std::to_string(node_array(14).size() - 1),
         "invalid length 14, expected fewer elements in array"},
        {"scan without its defaulted last field", R"(["r",1])", "", ""},
        {"scan too short", R"(["r"])",
         "invalid length 1, expected struct Scan with 3 elements at line 1 column 5",
         "invalid length 1, expected struct Scan with 3 elements"},
        {"the count is of the values present, with fields that may be missing after them",
         R"(["c"])", "invalid length 1, expected struct Cluster with 6 elements at line 1 column 5",
         "invalid length 1, expected struct Cluster with 6 elements"},
        {"a left-out optional must be given where the family says so", R"(["c","Low",1,2.5,3])",
         "invalid length 5, expected struct Cluster with 6 elements at line 1 column 19",
         "invalid length 5, expected struct Cluster with 6 elements"},
        {"a left-out optional given as null", R"(["c","Low",1,2.5,3,null])", "", ""},
        {"empty array", "[]",
         "invalid length 0, expected struct Scan with 3 elements at line 1 column 2",
         "invalid length 0, expected struct Scan with 3 elements"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first element selects the record type; rows that start with neither "n1" nor "c",
        // including the empty array, are read as Scan.
        const bool is_node = row.text.starts_with("[\"n1\"");
        const bool is_cluster = row.text.starts_with("[\"c\"");
        // The type_identity argument carries the record type into the generic lambda, as a
        // lambda's template parameter is awkward to name in a call.
        const auto check = [&]<class T>(std::type_identity<T>) {
            const auto read = read_both<T>(row.text);
            EXPECT_EQ(read.text ? "" : read.text.error().message(), row.text_error);
            EXPECT_EQ(read.tree ? "" : read.tree.error().message(), row.tree_error);
        };
        if (is_node)
            check(std::type_identity<sample::Node>{});
        else if (is_cluster)
            check(std::type_identity<sample::Cluster>{});
        else
            check(std::type_identity<sample::Scan>{});
    }
    const auto node = rec::from_json<sample::Node>(node_array(12));
    ASSERT_TRUE(node.has_value());
    EXPECT_FALSE(node->audio.has_value());
    EXPECT_EQ(node->volume_id, "vol");
}

TEST(RecordRead, RequestRecordsMayLeaveTrailingOptionalsOff) {
    // Two elements cover the required fields and the two optionals are left off; one element stops
    // short of scan_id and fails.
    const auto two = read_both<sample::Request>(R"(["/db","s1"])");
    ASSERT_TRUE(two.text.has_value()) << error_of(two.text);
    ASSERT_TRUE(two.tree.has_value());
    EXPECT_FALSE(two.tree->output_path.has_value());
    EXPECT_EQ(two.tree->db_path, "/db");

    const auto one = read_both<sample::Request>(R"(["/db"])");
    EXPECT_EQ(error_of(one.tree), "invalid length 1, expected struct Request with 4 elements");
    const auto five = read_both<sample::Request>(R"(["/db","s1",null,5,6])");
    EXPECT_EQ(error_of(five.tree), "invalid length 5, expected fewer elements in array");

    // Object form: unknown keys skipped, optional fields absent or null.
    const auto object = rec::from_json<sample::Request>(
        R"({"scan_id":"s1","db_path":"/db","bucket_width":null,"other":[1]})");
    ASSERT_TRUE(object.has_value()) << error_of(object);
    EXPECT_FALSE(object->bucket_width.has_value());
    EXPECT_EQ(error_of(rec::from_json<sample::Request>(R"({"scan_id":"s1"})")),
              "missing field `db_path` at line 1 column 16");
    EXPECT_EQ(error_of(rec::from_value<sample::Request>(Value(5))),
              "invalid type: integer `5`, expected struct Request");
}

// The object form has exactly one key, the variant name, and its value must be null because these
// variants carry no data. A second key is refused as soon as it has been read, at column 27 in the
// two-key row.
TEST(RecordRead, EnumerationsFromTheirNameOrASingleKeyObject) {
    struct Row {
        std::string_view text;
        std::string_view text_error;  // empty: reads as Spotlight
    };
    const Row rows[] = {
        {R"("spotlight")", ""},
        {R"({"spotlight":null})", ""},
        {R"( { "spotlight" : null } )", ""},
        {R"("Spotlight")",
         "unknown variant `Spotlight`, expected `spotlight` or `unknown` at line 1 column 11"},
        {R"({"Spotlight":null})",
         "unknown variant `Spotlight`, expected `spotlight` or `unknown` at line 1 column 12"},
        {R"({"spotlight":1})", "invalid type: integer `1`, expected unit at line 1 column 14"},
        {R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
        {R"({"spotlight":null,"unknown":null})",
         "invalid value: map, expected map with a single key at line 1 column 27"},
        {"3", "invalid type: integer `3`, expected variant identifier at line 1 column 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto read = read_both<sample::Source>(row.text);
        if (row.text_error.empty()) {
            ASSERT_TRUE(read.text.has_value()) << error_of(read.text);
            ASSERT_TRUE(read.tree.has_value()) << error_of(read.tree);
            EXPECT_EQ(*read.text, sample::Source::Spotlight);
            EXPECT_EQ(*read.tree, sample::Source::Spotlight);
        } else {
            EXPECT_EQ(error_of(read.text), row.text_error);
            // Only the failure is checked here; the expected texts in the rows include positions
            // and so apply to the text path alone.
            EXPECT_FALSE(read.tree.has_value());
        }
    }
    EXPECT_EQ(error_of(rec::from_json<sample::Risk>(R"("low")")),
              "unknown variant `low`, expected one of `Low`, `Medium`, `High` at line 1 column 5");
    EXPECT_EQ(error_of(rec::from_json<sample::Single>(R"("two")")),
              "unknown variant `two`, expected `only` at line 1 column 5");
}

// Reading and writing sort counts, because it is a std::map, but leave the members of extra as
// they came, with z before a.
TEST(RecordRead, MapsValuesNewtypesAndSignedIntegers) {
    const std::string_view text =
        R"({"counts":{"b":2,"a":1},"extra":{"z":[1,-2,1.5,"s"],"a":null},"ids":["x","y"],)"
        R"("delta":-5,"single":"only"})";
    const auto read = read_both<sample::Bag>(text);
    ASSERT_TRUE(read.text.has_value()) << error_of(read.text);
    ASSERT_TRUE(read.tree.has_value()) << error_of(read.tree);
    EXPECT_EQ(read.text->counts, (std::map<std::string, std::uint64_t>{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(read.text->ids.size(), 2u);
    EXPECT_EQ(read.text->ids[1].value, "y");
    EXPECT_EQ(read.text->delta, -5);
    // The passed-through value keeps its members' order and number kinds.
    const std::string expected =
        R"({"counts":{"a":1,"b":2},"extra":{"z":[1,-2,1.5,"s"],"a":null},"ids":["x","y"],)"
        R"("delta":-5,"single":"only"})";
    EXPECT_EQ(rec::to_json(*read.text).value(), expected);
    EXPECT_EQ(rec::to_json(*read.tree).value(), expected);

    EXPECT_EQ(error_of(rec::from_json<sample::Bag>(R"({"ids":[5]})")),
              "invalid type: integer `5`, expected a string at line 1 column 9");
    EXPECT_EQ(error_of(rec::from_json<sample::Bag>(R"({"counts":[]})")),
              "invalid type: sequence, expected a map at line 1 column 10");
    // 9223372036854775808 is 2^63, one above the i64 maximum. It still fits an unsigned integer,
    // so the message calls it an integer and not a float.
    EXPECT_EQ(error_of(rec::from_json<sample::Bag>(R"({"delta":9223372036854775808})")),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28");
}

// The column is that of the first character that cannot follow, after any whitespace. Empty input
// has no character to point at and reports column 0.
TEST(RecordRead, SyntaxErrorsInsideARecordCarryTheirPosition) {
    const auto broken = rec::from_json<sample::Scan>(R"({"root":"r" "count":1})");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), rec::Error::Kind::Syntax);
    EXPECT_EQ(broken.error().message(), "expected `,` or `}` at line 1 column 13");
    EXPECT_EQ(error_of(rec::from_json<sample::Scan>(R"({"root" "r"})")),
              "expected `:` at line 1 column 9");
    EXPECT_EQ(error_of(rec::from_json<sample::Scan>("")),
              "EOF while parsing a value at line 1 column 0");
}

// Whether `value` holds nothing but containers, keys and empty strings.
bool emptied(const Value& value) {
    if (const auto* a = value.if_array())
        return std::ranges::all_of(*a, emptied);
    if (const auto* o = value.if_object())
        return std::ranges::all_of(*o, [](const auto& m) { return emptied(m.value); });
    const auto* s = value.if_string();
    return value.is_null() || (s != nullptr && s->empty());
}

// A tree taken apart as it is read gives what a tree read in place gives,
// value or error, and is left with nothing of what was read.
template <class T>
void expect_taken_as_read(std::string_view text) {
    SCOPED_TRACE(text);
    auto tree = zorvin::json::parse(text).value();
    // This read must come before the take, which is free to strip the tree.
    const auto in_place = rec::from_value<T>(tree);
    const auto taken = rec::take_from_value<T>(std::move(tree));
    // Two successes give the same fixed text, so this line also catches one read failing where the
    // other succeeds.
    EXPECT_EQ(error_of(taken), error_of(in_place));
    if (in_place && taken) {
        EXPECT_EQ(rec::to_json(*taken).value(), rec::to_json(*in_place).value());
        // The tree is examined after the move on purpose, to see what take_from_value left behind.
        // This runs only for successful reads; what a failed one leaves is not checked.
        EXPECT_TRUE(emptied(tree)) << zorvin::json::to_string(tree);
    }
}

TEST(RecordRead, TreeTakenApartReadsAsTheTreeInPlace) {
    for (
        const std::string_view text : {
            // The long strings exceed common small-string buffers, so they own heap memory that
            // can be handed over instead of copied. The junk member holds a number and a non-empty
            // string, so the emptied check covers skipped keys as well. The later texts fail on
            // purpose, to compare the errors of both ways of reading.
            kPlainNode,
            std::string_view(
                R"({"id":"n1","path":"/a long path that is held on the heap/b.txt","size":1,)"
                R"("hash":"ab","sampled":true,"modified_at":"2024-03-01T09:30:00Z",)"
                R"("last_used_source":{"unknown":null},"tokens":["a long token held on the heap"],)"
                R"("media":{"width":4,"height":3,"duration_seconds":1.5,"codec":"c","bitrate":9},)"
                R"("volume_id":"vol","audio":null,"junk":{"deep":[1,{"x":"y"}]}})"),
            std::string_view(R"(["n1","/p",1,2,null,false,"2024-03-01T09:30:00Z"])"),
            std::string_view(R"({"id":"n1","path":"/p","size":1})"),
            std::string_view(R"({"size":"x","id":5})"),
            std::string_view(R"({"media":{"width":4294967296}})"),
            std::string_view(R"({"modified_at":"2024-13-01T00:00:00Z"})"),
        })
        expect_taken_as_read<sample::Node>(text);
    // The key b occurs twice in counts, so both ways of reading must agree on the value that is
    // kept.
    expect_taken_as_read<sample::Bag>(
        R"({"counts":{"b":2,"a":1,"b":3},"extra":{"z":[1,-2,1.5,"s"],"a":null},)"
        R"("ids":["x","a long id that is held on the heap"],"delta":-5,"single":"only"})");
    expect_taken_as_read<sample::Bag>(R"({"ids":[5]})");
    // The second cluster has five elements, and Cluster requires its sixth in the array form. Both
    // reads therefore end in a length error, and only the messages are compared.
    expect_taken_as_read<std::vector<sample::Cluster>>(
        R"([["c1","High",3,0.5,2,"a note"],["c2","Low",1,1.0,1],{"id":"c3","score":2,"file_count":0}])");
    expect_taken_as_read<std::vector<sample::Cluster>>(R"([["c1","High",3,0.5,2,"n",7]])");
    expect_taken_as_read<sample::Flags>(R"({"groups":"bad","a":1})");
}

TEST(RecordToValue, TreeOfTheWrittenText) {
    const auto tree = rec::to_value(plain_node());
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(zorvin::json::to_string(*tree), kPlainNode);
    // The number keeps its integer kind in the tree instead of becoming a float, which the u64
    // reader would refuse.
    EXPECT_EQ(tree->find("size")->if_number()->kind(), zorvin::json::Number::Kind::Unsigned);
}

}  // namespace

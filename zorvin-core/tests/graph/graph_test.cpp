/*
 * Pins down the JSON form of the graph's records and the value types they are built from. Most
 * file node tests start from unhashed_node and its golden text, change one thing in either, and
 * check the writing, the reading or both. Directory, cluster and edge tests build their own
 * records and follow the same pattern. The rest check filename splitting, the token list, and
 * volume ids, whose text is shared between nodes. Exact texts are compared on purpose: key order,
 * nulls and left-out keys are part of the format.
 */
#include "zorvin/graph/graph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/read_check.hpp"

namespace zorvin {
namespace {

using graph::ClusterNode;
using graph::DirectoryNode;
using graph::FileNode;

constexpr std::string_view kId = "0b6f2c4e-8a1d-4f3b-9c2e-5d7a8b9c0d1e";

// The result is dereferenced without a check, so the text must be a valid RFC 3339 time.
timefmt::UtcInstant at(std::string_view text) {
    return *timefmt::parse_rfc3339(text);
}

// The base node of the file tests, with the optional members mostly unset. The modification time
// is given two hours ahead of UTC, so the golden text with 09:30 also proves the conversion from
// 11:30.
FileNode unhashed_node() {
    FileNode node;
    node.id = {std::string(kId)};
    node.path = "/scan/IMG_2041 final-cut.JPG";
    node.relative_path = "IMG_2041 final-cut.JPG";
    node.size = 2048;
    node.allocated_size = 4096;
    node.mime_type = "image/jpeg";
    node.modified_at = at("2024-03-01T11:30:00+02:00");
    node.extension = "JPG";
    node.filename_tokens = graph::filename_tokens(node.path);
    node.volume_id = {"vol-1"};
    return node;
}

// This must stay in step with unhashed_node. Other tests cut pieces out of it by exact text, so a
// change in spelling here also affects their search strings.
constexpr std::string_view kUnhashedJson =
    R"({"id":"0b6f2c4e-8a1d-4f3b-9c2e-5d7a8b9c0d1e","path":"/scan/IMG_2041 final-cut.JPG",)"
    R"("relative_path":"IMG_2041 final-cut.JPG","size":2048,"allocated_size":4096,)"
    R"("blake3_hash":null,"blake3_hash_is_sampled":false,"perceptual_hash":null,)"
    R"("content_signature":null,"mime_type":"image/jpeg","created_at":null,)"
    R"("modified_at":"2024-03-01T09:30:00Z","extension":"JPG",)"
    R"("filename_tokens":["IMG","2041","final","cut","JPG"],"media_metadata":null,)"
    R"("assessment":null,"is_sacred":false,"sacred_provenance":null,"volume_id":"vol-1"})";

// Counts the members of the outer object only. The text must parse and be an object, as neither is
// checked.
std::size_t key_count(const std::string& json) {
    auto tree = json::parse(json);
    return tree->if_object()->size();
}

// Two kinds of optional member meet here. Most are written as null when unset, but last_used_at,
// last_used_source and audio_metadata are left out altogether, which gives 19 keys and not 22.
TEST(FileNodeJson, NodeWithoutOptionalExtrasHas19KeysInOrder) {
    const std::string json = *record::to_json(unhashed_node());
    EXPECT_EQ(json, kUnhashedJson);
    EXPECT_EQ(key_count(json), 19u);
    EXPECT_EQ(*record::from_json<FileNode>(json), unhashed_node());
}

// Setting the three members that are otherwise left out brings the count from 19 to 22. The two
// last-use keys go between modified_at and extension, and audio_metadata comes last, so readers of
// the positional form depend on these places.
TEST(FileNodeJson, NodeWithLastUseAndAudioHas22Keys) {
    FileNode node = unhashed_node();
    node.blake3_hash = std::string(64, 'a');
    node.last_used_at = at("2024-03-01T09:30:00.250Z");
    node.last_used_source = graph::LastUsedSource::Spotlight;
    node.audio_metadata = audio_metadata::AudioMetadata{};
    node.is_sacred = true;
    node.sacred_provenance = assessment::SacredProvenance{
        {assessment::SacredReason::DirectPatternMatch}, std::string("**/*.JPG"), std::nullopt};
    const std::string json = *record::to_json(node);
    EXPECT_EQ(key_count(json), 22u);
    EXPECT_NE(json.find(R"("modified_at":"2024-03-01T09:30:00Z","last_used_at":)"
                        R"("2024-03-01T09:30:00.250Z","last_used_source":"spotlight","extension")"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("volume_id":"vol-1","audio_metadata":{"source":"none",)"),
              std::string::npos)
        << json;
    EXPECT_EQ(*record::from_json<FileNode>(json), node);
}

// The fraction is written with no digits, or with three, six or nine, whichever is the fewest that
// loses nothing: 250,000,000 ns gives .250, 250,000 ns gives .000250 and 1 ns needs all nine.
TEST(FileNodeJson, TimesAreWrittenInUtcWithTheNeededFraction) {
    const struct {
        timefmt::UtcInstant instant;
        std::string_view text;
    } rows[] = {
        {at("2024-03-01T11:30:00+02:00"), "2024-03-01T09:30:00Z"},
        {{at("2024-03-01T09:30:00Z").seconds, 250'000'000}, "2024-03-01T09:30:00.250Z"},
        {{at("2024-03-01T09:30:00Z").seconds, 250'000}, "2024-03-01T09:30:00.000250Z"},
        {{at("2024-03-01T09:30:00Z").seconds, 1}, "2024-03-01T09:30:00.000000001Z"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        FileNode node = unhashed_node();
        node.modified_at = row.instant;
        EXPECT_NE(record::to_json(node)->find(std::string(R"("modified_at":")") +
                                              std::string(row.text) + "\""),
                  std::string::npos);
    }
}

// One field of the golden node replaced by `replacement` (or removed when empty).
std::string with(std::string_view key_and_value, std::string_view replacement) {
    std::string json(kUnhashedJson);
    // Only the first match is replaced. If the text is not in the golden node, the check fails and
    // replace then throws, so a mistyped key cannot pass as an unchanged node.
    const std::size_t at = json.find(key_and_value);
    EXPECT_NE(at, std::string::npos) << key_and_value;
    json.replace(at, key_and_value.size(), replacement);
    return json;
}

TEST(FileNodeJson, ReadingRules) {
    // Replaced pieces include a neighbouring comma where a member is removed or added, so the
    // result stays valid JSON and the error comes from the record rules. The width 4294967296 is
    // one more than the largest 32-bit value.
    const struct {
        std::string name;
        std::string json;
        std::string error;  // empty: reads
    } rows[] = {
        {"missing allocated_size reads as 0", with(R"("allocated_size":4096,)", ""), ""},
        {"missing blake3_hash_is_sampled fails", with(R"("blake3_hash_is_sampled":false,)", ""),
         "missing field `blake3_hash_is_sampled`"},
        {"missing volume_id fails", with(R"(,"volume_id":"vol-1")", ""),
         "missing field `volume_id`"},
        {"unknown key with any value is skipped",
         with(R"("size":2048,)", R"("size":2048,"extra":{"deep":[1,2,{"x":null}]},)"), ""},
        {"duplicate field fails", with(R"("size":2048,)", R"("size":2048,"size":1,)"),
         "duplicate field `size`"},
        {"null last_used_source is absent",
         with(R"("extension")", R"("last_used_source":null,"extension")"), ""},
        {"Spotlight with a capital fails",
         with(R"("extension")", R"("last_used_source":"Spotlight","extension")"),
         "unknown variant `Spotlight`, expected `spotlight` or `unknown`"},
        {"one-key object names a variant",
         with(R"("extension")", R"("last_used_source":{"unknown":null},"extension")"), ""},
        {"negative size fails", with(R"("size":2048)", R"("size":-1)"), "invalid value"},
        {"fractional size fails", with(R"("size":2048)", R"("size":1.5)"), "invalid type"},
        {"null required field fails", with(R"("mime_type":"image/jpeg")", R"("mime_type":null)"),
         "invalid type: null, expected a string"},
        {"bad time fails", with(R"("2024-03-01T09:30:00Z")", R"("yesterday")"), "input"},
        {"trailing text fails", std::string(kUnhashedJson) + " x", "trailing characters"},
        {"a number is no node", "5", "invalid type: integer `5`, expected struct FileNode"},
        {"media width over 32 bits fails",
         with(R"("media_metadata":null)", R"("media_metadata":{"width":4294967296})"),
         "invalid value"},
        {"media metadata as a string fails",
         with(R"("media_metadata":null)", R"("media_metadata":"x")"), "expected struct MediaMeta"},
        {"a number as the content hash fails", with(R"("blake3_hash":null)", R"("blake3_hash":5)"),
         "invalid type: integer `5`, expected a string"},
    };
    // An empty error means the text has to read; otherwise the message must match the given part.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zorvin::testing::expect_read<FileNode>(row.json, row.error);
    }
}

// The content hash is held as bytes when it is 64 lower-case digits and as
// its text otherwise; the node's JSON is the same either way.
TEST(FileNodeJson, ContentHashIsWrittenAsItsText) {
    const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The values circle the edge between the two ways of holding a hash: exactly 64 lower-case
    // digits, then 64 with capitals, 63, and 65. Capitals must come back as capitals, so they
    // cannot share the byte form. The last value holds a tab and quotes, which need escaping.
    for (const std::string& hash :
         {digits, std::string("0123456789ABCDEF") + digits.substr(16), digits.substr(1),
          digits + "0", std::string("h"), std::string(), std::string("tab\there \"x\"")}) {
        SCOPED_TRACE(hash);
        FileNode node = unhashed_node();
        node.blake3_hash = hash;
        // The expected piece is written by the plain string writer, so the hash must be escaped
        // just as any other string is.
        const std::string expected =
            with(R"("blake3_hash":null)", R"("blake3_hash":)" + *record::to_json(hash));
        EXPECT_EQ(*record::to_json(node), expected);
        EXPECT_EQ(*record::from_json<FileNode>(expected), node);
    }
}

// Reading accepts the extra key but keeps no trace of it, so writing again gives the golden text
// exactly.
TEST(FileNodeJson, UnknownKeyIsGoneWhenWrittenAgain) {
    auto node = record::from_json<FileNode>(with(R"("size":2048,)", R"("size":2048,"x":1,)"));
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(*record::to_json(*node), kUnhashedJson);
}

// Builds the array form from the golden object by taking its values in order. The two last-use
// members are missing from that object and need null placeholders; otherwise every value after
// modified_at would sit two places too early.
TEST(FileNodeJson, PositionalForm) {
    auto tree = json::parse(kUnhashedJson);
    json::Array values;
    for (const json::Member& m : *tree->if_object())
        values.push_back(m.value);
    // 19 written keys, 21 positions: last_used_at and last_used_source go in 13 and 14.
    values.insert(values.begin() + 12, {json::Value(), json::Value()});
    // Only the final position, audio_metadata, is left out, and the array still reads because that
    // member may be missing.
    ASSERT_EQ(values.size(), 21u);
    auto read21 = record::from_json<FileNode>(json::to_string(json::Value(values)));
    ASSERT_TRUE(read21.has_value()) << read21.error().message();
    EXPECT_EQ(*read21, unhashed_node());

    // Short arrays name the number of values present, also where the fields
    // after them may be missing (last_used_at and last_used_source).
    for (const std::size_t length : {20u, 13u}) {
        // A length of 20 lacks the required volume_id, and 13 stops right after last_used_at. The
        // same array is cut twice, so the lengths have to fall: growing it again would fill in
        // nulls and not the former values.
        SCOPED_TRACE(length);
        values.resize(length);
        auto read = record::from_json<FileNode>(json::to_string(json::Value(values)));
        ASSERT_FALSE(read.has_value());
        EXPECT_NE(read.error().message().find("invalid length " + std::to_string(length) +
                                              ", expected struct FileNode with 22 elements"),
                  std::string::npos)
            << read.error().message();
    }
}

// JSON has no NaN, so it is written as null, and null reads as an unset duration. The node
// therefore does not return unchanged: what comes back equals an empty MediaMeta.
TEST(FileNodeJson, NonFiniteDurationIsWrittenNullAndReadsAbsent) {
    FileNode node = unhashed_node();
    node.media_metadata = graph::MediaMeta{};
    node.media_metadata->duration_seconds = std::numeric_limits<double>::quiet_NaN();
    const std::string json = *record::to_json(node);
    EXPECT_NE(json.find(R"("media_metadata":{"width":null,"height":null,)"
                        R"("duration_seconds":null,"codec":null,"bitrate":null})"),
              std::string::npos)
        << json;
    EXPECT_EQ(record::from_json<FileNode>(json)->media_metadata, graph::MediaMeta{});
}

// The byte 0xff occurs nowhere in valid UTF-8. Writing has to report an error and not replace the
// byte, since a changed path would name another file.
TEST(FileNodeJson, PathThatIsNotUtf8CannotBeWritten) {
    FileNode node = unhashed_node();
    node.path = std::string("/scan/\xff.jpg");
    auto json = record::to_json(node);
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error().message(), "path contains invalid UTF-8 characters");
}

// Only the last part of the path is split, so the folder "a" gives no token. Underscore, space,
// hyphen and dot separate, and the extension counts as a token. The leading dot of .bashrc and the
// double underscore produce empty pieces, which are dropped.
TEST(FilenameTokens, SplitsAtSeparatorsAndDropsEmptyPieces) {
    const struct {
        std::string_view path;
        std::vector<std::string> tokens;
    } rows[] = {
        {"/a/IMG_2041 final-cut.JPG", {"IMG", "2041", "final", "cut", "JPG"}},
        {"/home/u/.bashrc", {"bashrc"}},
        {"a__b", {"a", "b"}},
        {"/", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(graph::filename_tokens(row.path), row.tokens);
    }
}

// Whatever words go in must come out, including empty ones, which filename_tokens itself would not
// produce. The list is checked directly and then through a node's JSON, since the writer must give
// the same text as an ordinary array of strings.
TEST(FilenameTokens, AnyListReadsBackAndWritesAsAnArrayOfStrings) {
    const struct {
        std::string_view name;
        std::vector<std::string> tokens;
    } rows[] = {
        {"none", {}},
        {"short words", {"f230144", "bin"}},
        {"empty words", {"", "a", ""}},
        {"a word longer than one length digit", {std::string(200, 'x'), "y"}},
        {"a word longer than two length digits", {std::string(20000, 'z')}},
        {"a NUL and a letter beyond ASCII", {std::string("a\0b", 3), "caf\xc3\xa9"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const graph::TokenList list(row.tokens);
        EXPECT_EQ(list.to_vector(), row.tokens);
        EXPECT_EQ(list.empty(), row.tokens.empty());
        FileNode node = unhashed_node();
        node.filename_tokens = row.tokens;
        auto written = record::to_json(node);
        ASSERT_TRUE(written.has_value()) << written.error().message();
        json::Array array;
        // The array built from the plain words is the reference; including the next key in the
        // search makes sure the list ends where it should.
        for (const std::string& token : row.tokens)
            array.push_back(json::Value(token));
        EXPECT_NE(written->find(R"("filename_tokens":)" + json::to_string(json::Value(array)) +
                                R"(,"media_metadata")"),
                  std::string::npos);
        EXPECT_EQ(record::from_json<FileNode>(*written)->filename_tokens, row.tokens);
    }
}

// Sets the members that the base node leaves empty, so that copying, comparing and writing each
// have real content to handle.
TEST(FileNodeJson, EveryBoxedMemberReadsBackAndNodesShareTheirVolume) {
    FileNode node = unhashed_node();
    node.perceptual_hash = std::string("00ff00ff00ff00ff");
    node.content_signature = std::string("sig");
    node.media_metadata = graph::MediaMeta{640, 480, 1.5, std::string("h264"), 9000};
    node.assessment = assessment::NodeAssessment{};
    node.assessment->rationale = "kept";
    node.sacred_provenance = assessment::SacredProvenance{};
    node.audio_metadata = audio_metadata::AudioMetadata{};
    node.audio_metadata->title = "t";
    const std::string json = *record::to_json(node);
    FileNode copy = node;  // deep: changing the copy leaves the node alone
    copy.assessment->rationale = "changed";
    EXPECT_EQ(node.assessment->rationale, "kept");
    auto first = record::from_json<FileNode>(json);
    auto second = record::from_json<FileNode>(json);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, node);
    EXPECT_EQ(*record::to_json(*first), json);
    // Addresses are compared, not texts: two nodes read separately must use one stored copy of the
    // volume's name. The lines after it check that comparison still goes by text, also for ids
    // built elsewhere.
    EXPECT_EQ(&first->volume_id.value(), &second->volume_id.value());
    EXPECT_EQ(first->volume_id, graph::VolumeId("vol-1"));
    EXPECT_NE(first->volume_id, graph::VolumeId("vol-2"));
    EXPECT_EQ(graph::VolumeId().value(), "");
}

// An id's text is counted, not owned: every copy, moved-to id and assigned id
// must keep reading it after the id it came from and the text shared with
// later ids are gone.
TEST(VolumeId, CopiesOutliveTheirSourceAndTheSharedText) {
    // The list lives longer than the block below, so what it holds must stay readable after the
    // ids it was copied from are destroyed.
    std::vector<graph::VolumeId> kept;
    {
        graph::VolumeId first("vol-a");
        kept.push_back(first);
        graph::VolumeId moved = std::move(first);
        kept.push_back(moved);
        graph::VolumeId assigned("vol-x");
        assigned = moved;
        // Assigning an id to itself must not release the text before taking it again, which could
        // destroy it if the count fell to zero.
        assigned = assigned;
        kept.push_back(assigned);
        moved = graph::VolumeId("vol-b");  // replaces the text the next ids share
        kept.push_back(moved);
    }
    // Made after the block has ended, so a text released too early could by now have been
    // overwritten.
    graph::VolumeId later("vol-c");
    ASSERT_EQ(kept.size(), 4u);
    // The first three entries come from a copy, a move and an assignment of one id, so they must
    // share a single text. The fourth was stored after moved got its new text.
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(kept[k].value(), "vol-a") << k;
        EXPECT_EQ(&kept[k].value(), &kept[0].value()) << k;
    }
    EXPECT_EQ(kept[3].value(), "vol-b");
    EXPECT_EQ(later.value(), "vol-c");
}

// The id may be any string and is not checked to be a UUID, but other JSON types are refused.
TEST(NodeIdJson, FromParsedValueNeedsAString) {
    EXPECT_EQ(record::from_value<graph::NodeId>(json::Value("not-a-uuid"))->value, "not-a-uuid");
    auto number = record::from_value<graph::NodeId>(json::Value(5));
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(number.error().message(), "invalid type: integer `5`, expected a string");
}

// Unlike a file node, a directory leaves out no key: unset members are written as null, so the
// count stays at ten.
TEST(DirectoryNodeJson, AlwaysTenKeysAndReadingRules) {
    DirectoryNode dir;
    dir.id = {std::string(kId)};
    dir.path = "/scan/proj";
    dir.file_count = 3;
    dir.total_size = 900;
    dir.structure_signals = {"package.json present"};
    dir.volume_id = {"vol-1"};
    const std::string json = *record::to_json(dir);
    EXPECT_EQ(json, R"({"id":"0b6f2c4e-8a1d-4f3b-9c2e-5d7a8b9c0d1e","path":"/scan/proj",)"
                    R"("file_count":3,"total_size":900,"dominant_type":null,)"
                    R"("structure_signals":["package.json present"],"assessment":null,)"
                    R"("is_sacred":false,"sacred_provenance":null,"volume_id":"vol-1"})");
    EXPECT_EQ(*record::from_json<DirectoryNode>(json), dir);
    // The keys dominant_type, assessment and sacred_provenance may be missing when reading, and
    // count as unset.
    EXPECT_EQ(*record::from_json<DirectoryNode>(
                  R"({"id":"d","path":"/p","file_count":0,"total_size":0,)"
                  R"("structure_signals":[],"is_sacred":false,"volume_id":"v"})"),
              (DirectoryNode{{"d"}, "/p", 0, 0, {}, {}, {}, false, {}, {"v"}}));
    // Nine values stop just before volume_id, which is required.
    auto short_array =
        record::from_json<DirectoryNode>(R"(["d","/p",0,0,null,[],null,false,null])");
    ASSERT_FALSE(short_array.has_value());
    EXPECT_NE(short_array.error().message().find(
                  "invalid length 9, expected struct DirectoryNode with 10 elements"),
              std::string::npos);
    // 1e2 equals 100 but is written as a floating-point number, and a count accepts only integer
    // notation.
    auto fractional = record::from_json<DirectoryNode>(
        R"({"id":"d","path":"/p","file_count":1e2,"total_size":0,)"
        R"("structure_signals":[],"is_sacred":false,"volume_id":"v"})");
    EXPECT_FALSE(fractional.has_value());
}

// All eight keys are written, with null for an unset canonical or assessment. The first row below
// shows that both may be missing when reading, and that the integer 1 is accepted as a confidence.
TEST(ClusterNodeJson, AlwaysEightKeysAndReadingRules) {
    ClusterNode cluster;
    cluster.id = {"c1"};
    cluster.cluster_type = graph::ClusterType::TemporalGroup;
    cluster.members = {{"a"}, {"b"}};
    cluster.confidence = 0.5;
    cluster.rationale = "changed together";
    const std::string json = *record::to_json(cluster);
    EXPECT_EQ(json, R"({"id":"c1","cluster_type":"TemporalGroup","members":["a","b"],)"
                    R"("canonical":null,"confidence":0.5,"rationale":"changed together",)"
                    R"("contains_sacred":false,"assessment":null})");
    EXPECT_EQ(*record::from_json<ClusterNode>(json), cluster);

    const struct {
        std::string name;
        std::string json;
        std::string error;
    } rows[] = {
        {"no assessment key",
         R"({"id":"c","cluster_type":"ExactDuplicate","members":[],)"
         R"("confidence":1,"rationale":"r","contains_sacred":true})",
         ""},
        {"seven positional values", R"(["c","ExactDuplicate",[],null,1.0,"r",false])",
         "invalid length 7, expected struct ClusterNode with 8 elements"},
        {"lower-case type", R"(["c","exactDuplicate",[],null,1.0,"r",false,null])",
         "unknown variant `exactDuplicate`, expected one of `ExactDuplicate`, "
         "`PerceptualDuplicate`, `SemanticDuplicate`, `ProjectFamily`, `BackupFamily`, "
         "`MigrationFamily`, `TemporalGroup`, `AudioByBpm`, `AudioByKey`, `AudioByGenre`"},
        {"null confidence", R"(["c","ExactDuplicate",[],null,null,"r",false,null])",
         "invalid type: null, expected f64"},
        {"a string is no cluster", R"("c")", "expected struct ClusterNode"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zorvin::testing::expect_read<ClusterNode>(row.json, row.error);
    }
}

// Reading refuses a null confidence, and that is how a non-finite number would be written. Reading
// back therefore shows that make_cluster has already replaced it with a finite one. The id it
// makes has 36 characters, the length of a UUID in text form.
TEST(ClusterNodeJson, MadeClusterWithNonFiniteConfidenceReadsBack) {
    for (double confidence : {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -2.0}) {
        SCOPED_TRACE(confidence);
        const ClusterNode cluster =
            graph::make_cluster(graph::ClusterType::AudioByBpm, {{"a"}}, confidence, "r");
        EXPECT_EQ(cluster.id.value.size(), 36u);
        EXPECT_TRUE(record::from_json<ClusterNode>(*record::to_json(cluster)).has_value());
    }
}

// An edge type has two spellings: the variant name in JSON and the snake-case one from key_name.
// They must not be exchanged. The last check shows that make_edge turns a NaN weight into 0.
TEST(EdgeJson, FiveKeysWithVariantNameWhileKeyNameIsSnakeCase) {
    const graph::Edge edge = graph::make_edge(
        {"s"}, {"t"}, graph::EdgeType::TemporallyAssociatedWith, 0.75, {"same hour"});
    EXPECT_EQ(*record::to_json(edge),
              R"({"source":"s","target":"t","edge_type":"TemporallyAssociatedWith",)"
              R"("weight":0.75,"evidence":["same hour"]})");
    EXPECT_EQ(graph::key_name(edge.edge_type), "temporally_associated_with");
    EXPECT_EQ(graph::make_edge({"s"}, {"t"}, graph::EdgeType::Contains,
                               std::numeric_limits<double>::quiet_NaN(), {})
                  .weight,
              0.0);
}

// The names are spelled out rather than derived from the variants, so a changed name fails here.
// The loop sees only this table, and a new edge type needs its own row.
TEST(EdgeType, EveryKeyName) {
    const std::pair<graph::EdgeType, std::string_view> rows[] = {
        {graph::EdgeType::Contains, "contains"},
        {graph::EdgeType::ExactDuplicateOf, "exact_duplicate_of"},
        {graph::EdgeType::PerceptualDuplicateOf, "perceptual_duplicate_of"},
        {graph::EdgeType::SemanticallySimilarTo, "semantically_similar_to"},
        {graph::EdgeType::TemporallyAssociatedWith, "temporally_associated_with"},
        {graph::EdgeType::DerivedFrom, "derived_from"},
        {graph::EdgeType::BackupOf, "backup_of"},
        {graph::EdgeType::ProjectMemberOf, "project_member_of"},
        {graph::EdgeType::MigrationCopyOf, "migration_copy_of"},
        {graph::EdgeType::AudioBpmBucketOf, "audio_bpm_bucket_of"},
    };
    for (const auto& [type, name] : rows)
        EXPECT_EQ(graph::key_name(type), name);
}

}  // namespace
}  // namespace zorvin

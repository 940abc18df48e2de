// Listings decode their rows on the pool while the table is read: the records,
// their order and the error of a failed listing must be those of a plain
// walk in key order that decodes one row after another and stops at the
// first that does not decode. Both are run on the same real database file,
// in every layout a table may have, with rows the store would never write.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "graph/store/rows.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin {
namespace {

using graph::FileNode;
using store::StoreError;
using zorvin::testing::raw_sql;

// --- the key order ----------------------------------------------------------

// What KeyOrder::sorted must give: the numbers of the keys, stably sorted
// by their bytes.
std::vector<std::size_t> stable_byte_order(const std::vector<std::string>& keys) {
    std::vector<std::size_t> numbers(keys.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = i;
    std::stable_sort(numbers.begin(), numbers.end(), [&](std::size_t a, std::size_t b) {
        return std::string_view(keys[a]) < std::string_view(keys[b]);
    });
    return numbers;
}

std::string random_key(std::mt19937& random, std::string_view prefix, std::string_view alphabet,
                       std::size_t max_size) {
    std::string key(prefix);
    const std::size_t size = random() % (max_size + 1);
    for (std::size_t i = 0; i < size; ++i)
        key += alphabet[random() % alphabet.size()];
    return key;
}

struct KeySet {
    const char* name;
    std::vector<std::string> keys;
};

std::vector<KeySet> key_sets() {
    using namespace std::string_literals;
    std::mt19937 random(39);
    std::vector<KeySet> sets{
        {"none", {}},
        {"one", {"only"}},
        {"empty key among others", {"b", "", "a", ""}},
        // A key that is another followed by zero bytes sorts after it, though
        // the eight bytes compared first are the same.
        {"zero bytes after a shared head",
         {"head-abc\0\0"s, "head-abc"s, "head-abc\0"s, "head-abc\0\0\0\0\0\0\0\0\x01"s,
          "head-abc\0\0\0\0\0\0\0\0"s, "head-ab"s}},
        {"bytes above 0x7f",
         {"a\xc3\xa9", "a\x7f", "a\xff", "a\x80", "\xe2\x82\xacx", "B", "a b", "aa"}},
        {"equal keys keep the order they came in", {"k", "j", "k", "k", "j", "l", "k"}},
        {"every key a prefix of the next, backwards",
         {"pppppppppppppppppp", "ppppppppp", "pppppppp", "ppppppp", "p"}},
    };
    KeySet uuids{"ids sharing a long prefix and none", {}};
    for (int i = 0; i < 3000; ++i)
        uuids.keys.push_back(random_key(random, i % 2 ? "file:" : "", "0123456789abcdef-", 36));
    sets.push_back(std::move(uuids));
    KeySet narrow{"a narrow alphabet: many ties of heads", {}};
    for (int i = 0; i < 3000; ++i)
        narrow.keys.push_back(random_key(random, "cluster:exact_duplicate:", "ab\0"s, 14));
    sets.push_back(std::move(narrow));
    return sets;
}

TEST(StoreKeyOrder, SortsLikeAStableSortOfTheKeysBytes) {
    for (const KeySet& set : key_sets()) {
        SCOPED_TRACE(set.name);
        store::KeyOrder order;
        for (const std::string& key : set.keys)
            order.add(key);
        ASSERT_EQ(order.size(), set.keys.size());
        EXPECT_EQ(order.sorted(), stable_byte_order(set.keys));
        for (std::size_t i = 0; i < set.keys.size(); ++i)
            EXPECT_EQ(order.key(i), set.keys[i]);
    }
}

// --- the listing ------------------------------------------------------------

// Far more rows than one group the pool decodes at a time.
constexpr std::size_t kListedNodes = 7000;

FileNode file_node(std::size_t i) {
    std::string number = std::to_string(i);
    FileNode node;
    node.id = {"n" + std::string(5 - number.size(), '0') + number};
    node.path = "/scan/" + node.id.value;
    node.relative_path = node.id.value;
    node.mime_type = "application/octet-stream";
    node.size = i;
    node.volume_id = {"vol"};
    return node;
}

// The layouts a file_nodes table may have: the current one, and those of
// earlier versions (created before the store first opens the file).
struct ListingLayout {
    const char* name;
    const char* create;  // nullptr: the store makes the table
};

constexpr ListingLayout kListingLayouts[] = {
    {"Compact", nullptr},
    {"RowidTableWithKeyIndex",
     "CREATE TABLE file_nodes (key TEXT PRIMARY KEY, value BLOB NOT NULL)"},
    {"ClusteredOnKey",
     "CREATE TABLE file_nodes (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID"},
};

// Rows planted over stored ones, in the order given: each is then the
// last the table holds, whatever its key.
struct Planted {
    std::string key;
    std::string value;
};

struct Damage {
    const char* name;
    std::vector<Planted> rows;
};

const std::string kMissingPath = R"({"id":"x"})";

// A record in the positional form: its fields' values in their order, in an
// array.
template <class Record>
std::string positional_row(const Record& record) {
    json::Value object = json::parse(record::to_json(record).value()).value();
    json::Array values;
    for (json::Member& member : *object.if_object())
        values.push_back(std::move(member.value));
    return json::to_string(json::Value(std::move(values)));
}

// The node in the positional form, every field given, so none is left off
// before the last.
std::string positional(FileNode node) {
    node.last_used_at = timefmt::UtcInstant{};
    node.last_used_source = graph::LastUsedSource::Unknown;
    return positional_row(node);
}

std::vector<Damage> damages() {
    FileNode changed = file_node(3);
    changed.size = 99;
    const std::string rewritten = record::to_json(changed).value();
    FileNode protected_node = file_node(5);
    protected_node.is_sacred = true;
    protected_node.size = 1ULL << 63;
    return {
        {"none", {}},
        {"a valid value, now last in the table", {{"n00003", rewritten}}},
        {"a valid value in the positional form", {{"n00005", positional(protected_node)}}},
        {"one row", {{"n03100", "not json"}}},
        {"the first key", {{"n00000", "[]"}}},
        {"the last key", {{"n06999", "{"}}},
        // The later key comes first in the table and in its own group.
        {"several, later keys first",
         {{"n06500", "not json"}, {"n05000", kMissingPath}, {"n02049", "1"}, {"n04096", "{}"}}},
        {"several in one group", {{"n00010", "{}"}, {"n00011", "nul"}, {"n00009", kMissingPath}}},
        {"keys that no node was written under",
         {{"zz", "not json"}, {"n03000a", kMissingPath}, {"a", "[1]"}}},
    };
}

// The plain walk: every row in key order, decoded one after another, the
// first that does not decode ending it.
std::expected<std::vector<FileNode>, StoreError> walk_in_key_order(
    const std::filesystem::path& db) {
    std::vector<FileNode> nodes;
    for (const auto& [key, value] : raw_sql(db, "SELECT key, value FROM file_nodes ORDER BY key")) {
        auto node = store::de<FileNode>(value);
        if (!node)
            return std::unexpected(std::move(node).error());
        nodes.push_back(std::move(*node));
    }
    return nodes;
}

TEST(StoreListing, GivesThePlainWalksRecordsOrderAndFirstError) {
    std::vector<FileNode> nodes;
    for (std::size_t i = 0; i < kListedNodes; ++i)
        nodes.push_back(file_node(i));
    // Written in no order of their keys.
    std::shuffle(nodes.begin(), nodes.end(), std::mt19937(7));
    for (const ListingLayout& layout : kListingLayouts) {
        for (const Damage& damage : damages()) {
            SCOPED_TRACE(std::string(layout.name) + ", damage: " + damage.name);
            zorvin::testing::TempDir dir;
            const auto db = dir / "scan.db";
            if (layout.create != nullptr) {
                std::ofstream{db};  // an empty file is an empty database
                raw_sql(db, layout.create);
            }
            {
                auto store = store::GraphStore::open_with_timeout(db, std::chrono::seconds(0));
                ASSERT_TRUE(store) << store.error().message();
                ASSERT_TRUE(store->put_file_nodes_batch(nodes));
            }
            for (const Planted& row : damage.rows)
                zorvin::testing::raw_put(db, "file_nodes", row.key, row.value);
            const auto expected = walk_in_key_order(db);
            auto store = store::GraphStore::open_with_timeout(db, std::chrono::seconds(0));
            ASSERT_TRUE(store) << store.error().message();
            const auto listed = store->list_file_nodes();
            ASSERT_EQ(listed.has_value(), expected.has_value());
            // The briefs read the same rows: a damaged row here fails in a field
            // they hold too.
            const auto briefs = store->list_file_briefs();
            ASSERT_EQ(briefs.has_value(), expected.has_value());
            if (expected) {
                EXPECT_EQ(listed->size(), kListedNodes);
                EXPECT_TRUE(*listed == *expected);
                std::vector<graph::FileBrief> projected;
                for (const FileNode& node : *expected)
                    projected.push_back(
                        {node.id, node.path, node.size, node.is_sacred, node.volume_id});
                EXPECT_TRUE(*briefs == projected);
            } else {
                EXPECT_EQ(listed.error(), expected.error());
                EXPECT_EQ(listed.error().message(), expected.error().message());
                EXPECT_EQ(briefs.error().message(), expected.error().message());
            }
        }
    }
}

// So many rows that their records are put in key order side by side: still
// the plain walk's records, in its order.
TEST(StoreListing, ManyRowsComeInThePlainWalksOrderToo) {
    std::vector<FileNode> nodes;
    for (std::size_t i = 0; i < 3 * store::kArrangeSideBySide; ++i)
        nodes.push_back(file_node(i));
    std::shuffle(nodes.begin(), nodes.end(), std::mt19937(11));
    zorvin::testing::TempDir dir;
    const auto db = dir / "scan.db";
    {
        auto store = store::GraphStore::open_with_timeout(db, std::chrono::seconds(0));
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    }
    const auto expected = walk_in_key_order(db);
    ASSERT_TRUE(expected);
    auto store = store::GraphStore::open_for_reading(db, std::chrono::seconds(0));
    ASSERT_TRUE(store) << store.error().message();
    const auto listed = store->list_file_nodes();
    const auto briefs = store->list_file_briefs();
    ASSERT_TRUE(listed && briefs);
    EXPECT_TRUE(*listed == *expected);
    ASSERT_EQ(briefs->size(), expected->size());
    for (std::size_t i = 0; i < briefs->size(); ++i)
        ASSERT_EQ((*briefs)[i].id, (*expected)[i].id);
}

// Decisions listed whole and as briefs: the same order (by the moment, then
// the review id, not the key), the same paths, a positional row read too.
TEST(StoreListing, DecisionBriefsAreTheDecisionsInTheirOrder) {
    zorvin::testing::TempDir dir;
    const auto db = dir / "scan.db";
    {
        auto store = store::GraphStore::open_with_timeout(db, std::chrono::seconds(0));
        ASSERT_TRUE(store) << store.error().message();
        for (int i = 0; i < 40; ++i) {
            review::UserDecision decision;
            decision.review_id = "cluster:exact_duplicate:" + std::to_string(i * 7 % 40);
            decision.id = "decision:" + decision.review_id;
            decision.decision = i % 3 == 0 ? review::Decision::Keep : review::Decision::Delete;
            for (int p = 0; p < i % 4; ++p)
                decision.paths_affected.push_back("/scan/" + std::to_string(i) + "/\xc3\xa9 " +
                                                  std::to_string(p));
            decision.canonical_path = "/scan/keep";
            decision.decided_at = timefmt::UtcInstant{1'700'000'000 + i % 5, 0};
            ASSERT_TRUE(store->put_user_decision(decision));
        }
    }
    review::UserDecision positional_decision;
    positional_decision.id = "decision:file:backup_artifact:z";
    positional_decision.review_id = "file:backup_artifact:z";
    positional_decision.decision = review::Decision::Delete;
    positional_decision.paths_affected = {"/scan/z.tar"};
    zorvin::testing::raw_put(db, "user_decisions", positional_decision.review_id,
                             positional_row(positional_decision));

    auto store = store::GraphStore::open_with_timeout(db, std::chrono::seconds(0));
    ASSERT_TRUE(store) << store.error().message();
    const auto whole = store->list_user_decisions();
    const auto briefs = store->list_decision_briefs();
    ASSERT_TRUE(whole && briefs);
    ASSERT_EQ(whole->size(), 41u);
    std::vector<review::DecisionBrief> projected;
    for (const review::UserDecision& d : *whole)
        projected.push_back(
            {d.review_id, d.decision,
             std::vector<TextPath>(d.paths_affected.begin(), d.paths_affected.end()),
             d.decided_at});
    EXPECT_TRUE(*briefs == projected);
}

// Groups listed whole and as briefs: the same rows in the same order, their
// kinds and members as stored, a positional row read too.
TEST(StoreListing, ClusterBriefsAreTheClustersInTheirOrder) {
    zorvin::testing::TempDir dir;
    const auto db = dir / "scan.db";
    std::vector<graph::ClusterNode> clusters;
    for (int i = 0; i < 40; ++i) {
        graph::ClusterNode cluster;
        cluster.id = {"c" + std::to_string(i * 7 % 40)};
        cluster.cluster_type = i % 3 == 0 ? graph::ClusterType::PerceptualDuplicate
                                          : graph::ClusterType::ExactDuplicate;
        for (int m = 0; m < i % 5; ++m)
            cluster.members.push_back({"n" + std::to_string(i) + "-" + std::to_string(m)});
        cluster.rationale = "group " + std::to_string(i);
        clusters.push_back(std::move(cluster));
    }
    {
        auto store = store::GraphStore::open_with_timeout(db, std::chrono::seconds(0));
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE(store->put_clusters_batch(clusters));
    }
    graph::ClusterNode positional_cluster;
    positional_cluster.id = {"z"};
    positional_cluster.cluster_type = graph::ClusterType::TemporalGroup;
    positional_cluster.members = {{"n1"}, {"n2"}};
    positional_cluster.canonical = {"n1"};  // given, so no field before the last is left off
    zorvin::testing::raw_put(db, "clusters", "z", positional_row(positional_cluster));

    auto store = store::GraphStore::open_with_timeout(db, std::chrono::seconds(0));
    ASSERT_TRUE(store) << store.error().message();
    const auto whole = store->list_clusters();
    const auto briefs = store->list_cluster_briefs();
    ASSERT_TRUE(whole && briefs);
    ASSERT_EQ(whole->size(), 41u);
    std::vector<graph::ClusterBrief> projected;
    for (const graph::ClusterNode& c : *whole)
        projected.push_back({c.cluster_type, c.members});
    EXPECT_TRUE(*briefs == projected);
}

}  // namespace
}  // namespace zorvin

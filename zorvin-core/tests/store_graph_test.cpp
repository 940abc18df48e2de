/*
 * Runs the graph store against real SQLite files and checks what is written, replaced, listed and
 * reported as an error. Small builders make nodes and decisions, batches go in through the store,
 * and results are read back through its listings or, with the store closed, by raw SQL. Much of
 * this rests on three rules: file nodes are written in chunks of 5000, rows with the same key
 * replace each other, and the hash index keeps ids in the order they were written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/open_store.hpp"
#include "zorvin/store.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zorvin;
using graph::FileNode;
using store::GraphStore;
using store::StoreError;
using zorvin::testing::raw_put;
using zorvin::testing::raw_sql;

FileNode file_node(std::string id, std::optional<std::string> hash = std::nullopt) {
    FileNode node;
    node.id = {std::move(id)};
    node.path = "/scan/" + node.id.value;
    node.relative_path = node.id.value;
    node.mime_type = "application/octet-stream";
    node.blake3_hash = std::move(hash);
    node.volume_id = {"vol"};
    return node;
}

// Nodes "n00000", "n00001", ... in key order.
std::vector<FileNode> numbered_nodes(std::size_t count, std::size_t first = 0) {
    std::vector<FileNode> nodes;
    for (std::size_t i = first; i < first + count; ++i) {
        std::string id = std::to_string(i);
        // Padding to five digits makes byte order equal numeric order, so a listing can be
        // compared with the input directly. Indexes must stay below 100,000: a sixth digit would
        // make 5 - id.size() wrap around.
        nodes.push_back(file_node("n" + std::string(5 - id.size(), '0') + id));
    }
    return nodes;
}

using StoreGraph = zorvin::testing::OpenStore;

TEST_F(StoreGraph, EmptyBatchNeverAsksTheCancelCheck) {
    int asked = 0;
    // The check would cancel if it were asked, so success shows that no chunk was begun.
    EXPECT_TRUE(store->put_file_nodes_batch_cancelable({}, [&] { return ++asked, true; }));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(store->put_dir_nodes_batch({}).has_value());
    EXPECT_TRUE(store->list_file_nodes()->empty());
}

TEST_F(StoreGraph, FileNodesGoInChunksOf5000WithTheCancelCheckBeforeEach) {
    const auto nodes = numbered_nodes(5001);
    int asked = 0;
    ASSERT_TRUE(store->put_file_nodes_batch_cancelable(nodes, [&] { return ++asked, false; }));
    // 5001 nodes make one chunk of 5000 and one of a single node, with one question before each.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(*store->file_node_count(), 5001u);
}

TEST_F(StoreGraph, CancelAfterTheFirstChunkKeepsIt) {
    auto nodes = numbered_nodes(6000);
    nodes[10].blake3_hash = "h";
    nodes[5500].blake3_hash = "h";
    int asked = 0;
    // The second question is answered with cancel, when the first 5000 nodes are already stored.
    // Nodes 5000 to 5999, including the second one with hash h, are never written.
    auto result = store->put_file_nodes_batch_cancelable(nodes, [&] { return ++asked == 2; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), StoreError::cancelled());
    const auto listed = *store->list_file_nodes();
    ASSERT_EQ(listed.size(), 5000u);
    EXPECT_EQ(listed.front(), nodes.front());
    EXPECT_EQ(listed.back(), nodes[4999]);
    // The index agrees with the nodes that were kept: n05500 was in the cancelled part and must
    // not be listed.
    EXPECT_EQ(hash_index_row("h"), R"(["n00010"])");
    // Later batches extend the row, each id once, in the order first added.
    ASSERT_TRUE(store->put_file_nodes_batch({&nodes[5500], 1}));
    ASSERT_TRUE(store->put_file_nodes_batch({&nodes[10], 1}));
    EXPECT_EQ(hash_index_row("h"), R"(["n00010","n05500"])");
}

TEST_F(StoreGraph, WritingANodeAgainReplacesIt) {
    FileNode node = file_node("a", "h1");
    ASSERT_TRUE(store->put_file_nodes_batch({&node, 1}));
    node.size = 99;
    ASSERT_TRUE(store->put_file_nodes_batch({&node, 1}));
    const auto listed = *store->list_file_nodes();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].size, 99u);
}

TEST_F(StoreGraph, EdgesAreKeyedBySourceTargetAndTypeName) {
    // The first two edges differ only in weight, which is not part of the key, so they share one
    // row. The third has another type and gets its own.
    const std::vector<graph::Edge> edges{
        graph::make_edge({"s"}, {"t"}, graph::EdgeType::Contains, 0.1, {}),
        graph::make_edge({"s"}, {"t"}, graph::EdgeType::Contains, 0.2, {}),
        graph::make_edge({"s"}, {"t"}, graph::EdgeType::BackupOf, 0.3, {}),
    };
    ASSERT_TRUE(store->put_edges_batch(edges));
    EXPECT_EQ(*store->edge_count(), 2u);
    EXPECT_EQ(store->stats()->edges, 2u);
}

TEST_F(StoreGraph, WithinOneChunkTheLaterOfTwoRowsWithOneKeyWins) {
    // Rows are put in key order inside a chunk; that must not reorder two
    // rows with the same key.
    std::vector<FileNode> nodes{file_node("b"), file_node("a"), file_node("b")};
    nodes[0].size = 1;
    nodes[2].size = 2;
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    const auto listed = *store->list_file_nodes();
    ASSERT_EQ(listed.size(), 2u);
    // Listed in key order, a comes first and b second. Size 2 belongs to the later b; an unstable
    // sort could have let size 1 win.
    EXPECT_EQ(listed[1].size, 2u);

    const std::vector<graph::Edge> edges{
        graph::make_edge({"s"}, {"t"}, graph::EdgeType::Contains, 0.25, {}),
        graph::make_edge({"a"}, {"t"}, graph::EdgeType::Contains, 0.5, {}),
        graph::make_edge({"s"}, {"t"}, graph::EdgeType::Contains, 0.75, {}),
    };
    ASSERT_TRUE(store->put_edges_batch(edges));
    // The surviving weight is read from the stored row itself, with the store closed while raw SQL
    // opens the same file.
    with_store_closed([&] {
        auto rows = raw_sql(db_path(), "SELECT key, value FROM edges WHERE key = 's:t:contains'");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows[0].second.find("0.75"), std::string::npos) << rows[0].second;
    });
}

std::string page_size(const std::filesystem::path& path) {
    return raw_sql(path, "PRAGMA page_size").at(0).first;
}

TEST(StoreLayout, NewDatabasesGetEightKiBPages) {
    zorvin::testing::TempDir dir;
    ASSERT_TRUE(GraphStore::open_with_timeout(dir / "new.db", 0s));
    EXPECT_EQ(page_size(dir / "new.db"), "8192");
}

TEST(StoreLayout, TablesClusteredOnTheirKeyByEarlierVersionsStillWork) {
    zorvin::testing::TempDir dir;
    const auto path = dir / "old.db";
    std::ofstream{path};  // an empty file is an empty database
    // All eight tables exist in the old layout before the store opens the file, so the store has
    // to work with them as they are.
    for (const char* name : {"file_nodes", "dir_nodes", "clusters", "edges", "hash_index",
                             "volumes", "user_decisions", "scan_checkpoint"})
        raw_sql(path, std::string("CREATE TABLE ") + name +
                          " (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID");
    // Fixes the starting point: without it, the same check at the end could not show that opening
    // and filling the store left the page size alone.
    ASSERT_EQ(page_size(path), "4096");
    {
        auto store = GraphStore::open_with_timeout(path, std::chrono::seconds(0));
        ASSERT_TRUE(store) << store.error().message();
        auto nodes = numbered_nodes(6000);
        // Nodes 1 and 5999 fall into different chunks, so the second chunk has to extend an index
        // row that the first one wrote to the old table.
        nodes[1].blake3_hash = nodes[5999].blake3_hash = "h";
        ASSERT_TRUE(store->put_file_nodes_batch(nodes));
        auto listed = store->list_file_nodes();
        ASSERT_TRUE(listed);
        EXPECT_EQ(*listed, nodes);
    }
    auto rows = raw_sql(path, "SELECT key, value FROM hash_index");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second, R"(["n00001","n05999"])");
    EXPECT_EQ(page_size(path), "4096");
}

// JSON has no notation for NaN, so a confidence like this could make the row impossible to read
// back. It has to come back as 0.0 and the listing must succeed.
TEST_F(StoreGraph, ClusterMadeWithNaNConfidenceStillLists) {
    const auto cluster = graph::make_cluster(graph::ClusterType::PerceptualDuplicate, {{"a"}},
                                             std::numeric_limits<double>::quiet_NaN(), "similar");
    ASSERT_TRUE(store->put_clusters_batch({&cluster, 1}));
    auto listed = store->list_clusters();
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].confidence, 0.0);
}

TEST_F(StoreGraph, DirNodesAndClustersListInKeyOrder) {
    std::vector<graph::DirectoryNode> dirs(1500);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        // Ids run down from d10000 to d8501, so input order is not key order. As text d10000 sorts
        // before d8501, because 1 comes before 8.
        dirs[i].id = {"d" + std::to_string(10000 - i)};
        dirs[i].path = "/p";
        dirs[i].volume_id = {"v"};
    }
    ASSERT_TRUE(store->put_dir_nodes_batch(dirs));
    const auto listed = *store->list_dir_nodes();
    ASSERT_EQ(listed.size(), 1500u);
    EXPECT_EQ(listed.front().id.value, "d10000");  // byte order, not numeric
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
    EXPECT_EQ(store->stats()->dir_nodes, 1500u);
}

// All decisions share one subject, so only the review id tells them apart. The id is built before
// review_id is moved away, and decided_at must be a valid RFC 3339 time because the parse result
// is used unchecked.
review::UserDecision decision(std::string review_id, std::string_view decided_at,
                              review::Decision answer = review::Decision::Keep) {
    review::UserDecision d;
    d.id = "decision:" + review_id;
    d.review_id = std::move(review_id);
    d.subject_id = "c1";
    d.subject_kind = review::ReviewFindingKind::ExactDuplicate;
    d.decision = answer;
    d.paths_affected = {"/scan/a.jpg"};
    d.decided_at = *timefmt::parse_rfc3339(decided_at);
    return d;
}

TEST(UserDecisionJson, NineKeysAndNineValues) {
    auto d = decision("cluster:exact_duplicate:c1", "2024-05-01T10:00:00.123Z",
                      review::Decision::Delete);
    const std::string json = *record::to_json(d);
    // The exact text fixes the key order, the enum names, the milliseconds and null for members
    // without a value.
    EXPECT_EQ(json,
              R"({"id":"decision:cluster:exact_duplicate:c1","review_id":)"
              R"("cluster:exact_duplicate:c1","subject_id":"c1","subject_kind":"ExactDuplicate",)"
              R"("decision":"Delete","paths_affected":["/scan/a.jpg"],"canonical_path":null,)"
              R"("decided_at":"2024-05-01T10:00:00.123Z","notes":null})");
    EXPECT_EQ(*record::from_json<review::UserDecision>(json), d);
    // A record may also be given as an array of values by position. This one stops after the time,
    // eight values instead of nine, and must be refused rather than filled up with a default for
    // notes.
    auto short_array = record::from_json<review::UserDecision>(
        R"(["i","r","s","ExactDuplicate","Keep",[],null,"2024-05-01T10:00:00Z"])");
    ASSERT_FALSE(short_array.has_value());
    EXPECT_NE(short_array.error().message().find("expected struct UserDecision with 9 elements"),
              std::string::npos);
}

TEST_F(StoreGraph, DecisionsReplaceByReviewIdAndListByTimeThenId) {
    ASSERT_TRUE(store->put_user_decision(decision("b", "2024-05-01T10:00:00Z")));
    ASSERT_TRUE(store->put_user_decision(decision("a", "2024-05-01T10:00:00Z")));
    ASSERT_TRUE(store->put_user_decision(decision("z", "2024-04-01T10:00:00Z")));
    ASSERT_TRUE(
        store->put_user_decision(decision("c", "2024-03-01T10:00:00Z", review::Decision::Skip)));
    ASSERT_TRUE(
        store->put_user_decision(decision("c", "2024-06-01T10:00:00Z", review::Decision::Delete)));
    const auto listed = *store->list_user_decisions();
    std::vector<std::string> order;
    for (const auto& d : listed)
        order.push_back(d.review_id);
    // z is from April, a and b share a time in May and are ordered by id although b was written
    // first, and c is from June. Had its March version survived, c would come first.
    EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "b", "c"}));
    EXPECT_EQ(listed.back().decision, review::Decision::Delete);
}

TEST_F(StoreGraph, NodeWhosePathIsNotUtf8FailsAsSerialization) {
    FileNode node = file_node("a");
    // The byte 0xff cannot occur in UTF-8, so the path has no JSON form. The batch fails before
    // the node is stored, as the count of zero shows.
    node.path = std::string("/scan/\xff");
    auto result = store->put_file_nodes_batch({&node, 1});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "serialization: path contains invalid UTF-8 characters");
    EXPECT_EQ(*store->file_node_count(), 0u);
}

TEST_F(StoreGraph, ClearAllEmptiesGraphAndDecisionsButKeepsTheCheckpoint) {
    const auto nodes = numbered_nodes(3);
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    const auto cluster = graph::make_cluster(graph::ClusterType::ExactDuplicate, {}, 1.0, "r");
    ASSERT_TRUE(store->put_clusters_batch({&cluster, 1}));
    ASSERT_TRUE(store->put_user_decision(decision("a", "2024-05-01T10:00:00Z")));
    const store::CheckpointEntry entry{"a.txt", 1, 2, 3, "h", false};
    ASSERT_TRUE(store->save_scan_checkpoint("/root", {&entry, 1}));

    ASSERT_TRUE(store->clear_all());
    // The statistics count nodes, clusters and edges but not decisions, which is why the next
    // check asks for those separately.
    EXPECT_EQ(*store->stats(), (store::StoreStats{}));
    EXPECT_TRUE(store->list_user_decisions()->empty());
    EXPECT_EQ(*store->load_scan_checkpoint("/root"), std::vector<store::CheckpointEntry>{entry});
}

TEST_F(StoreGraph, HundredThousandNodesWrittenAndListedBack) {
    auto nodes = numbered_nodes(100'000);
    // Hashes 0 to 29,999 are each shared by two nodes 70,000 apart, which is 14 chunks, so many
    // index rows are extended long after they were first written. The node count is the largest
    // that numbered_nodes can name.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].blake3_hash = "hash" + std::to_string(i % 70'000);
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    auto listed = store->list_file_nodes();
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    EXPECT_EQ(*listed, nodes);
    EXPECT_EQ(*store->file_node_count(), 100'000u);
}

// Index 4999 is the last node of the first chunk and 5001 the second node of the next, so the row
// is built across a chunk border and then across batches.
TEST_F(StoreGraph, SameHashAcrossChunksAndBatchesIsOneRowInWriteOrder) {
    auto nodes = numbered_nodes(5002);
    nodes[4999].blake3_hash = "h";
    nodes[5001].blake3_hash = "h";
    nodes[0].blake3_hash = "other";
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    FileNode late = file_node("a-late", "h");
    ASSERT_TRUE(store->put_file_nodes_batch({&late, 1}));
    ASSERT_TRUE(store->put_file_nodes_batch({&late, 1}));
    // By key a-late would sort before the others, but it stays last because the row keeps write
    // order. Writing it twice adds it once.
    EXPECT_EQ(hash_index_row("h"), R"(["n04999","n05001","a-late"])");
    EXPECT_EQ(hash_index_row("other"), R"(["n00000"])");
}

TEST_F(StoreGraph, UndecodableHashIndexRowFailsTheBatch) {
    with_store_closed([&] { raw_put(db_path(), "hash_index", "h", "not json"); });
    const FileNode node = file_node("a", "h");
    // The new id has to be merged into the existing row, which cannot be decoded. Starting a fresh
    // row would lose ids, so the batch fails and its node is not kept either.
    auto result = store->put_file_nodes_batch({&node, 1});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), StoreError::Kind::Serialization);
    EXPECT_EQ(*store->file_node_count(), 0u);
}

TEST_F(StoreGraph, OneUndecodableRowFailsTheWholeListing) {
    const auto nodes = numbered_nodes(3);
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    // Replaces the middle node by a record that has only an id. The listing must report it instead
    // of quietly returning the other two nodes.
    with_store_closed([&] { raw_put(db_path(), "file_nodes", "n00001", R"({"id":"x"})"); });
    auto listed = store->list_file_nodes();
    ASSERT_FALSE(listed.has_value());
    // Finding the text at position 0 makes this a test of how the message begins; what follows may
    // vary.
    EXPECT_EQ(listed.error().message().rfind("serialization: missing field `path`", 0), 0u)
        << listed.error().message();
    // Counting does not decode.
    EXPECT_EQ(*store->file_node_count(), 3u);
}

TEST_F(StoreGraph, TablesAreCreatedInOrderWithTextKeysAndBlobValues) {
    std::vector<std::string> names;
    with_store_closed([&] {
        for (const auto& [name, sql] :
             raw_sql(db_path(),
                     "SELECT name, sql FROM sqlite_master WHERE type = 'table' "
                     "ORDER BY rowid")) {
            names.push_back(name);
            // SQLite keeps the text of a CREATE TABLE statement, so spacing counts here too. There
            // is no WITHOUT ROWID, unlike the older layout, which must still open.
            EXPECT_EQ(sql, "CREATE TABLE " + name + " (key TEXT PRIMARY KEY, value BLOB NOT NULL)");
        }
    });
    EXPECT_EQ(names, (std::vector<std::string>{"file_nodes", "dir_nodes", "clusters", "edges",
                                               "hash_index", "volumes", "user_decisions",
                                               "scan_checkpoint"}));
}

TEST(StoreStatsJson, KeysInOrder) {
    // The distinct numbers would reveal two swapped members, and the string comparison also fixes
    // the order of the keys.
    EXPECT_EQ(*record::to_json(store::StoreStats{1, 2, 3, 4}),
              R"({"file_nodes":1,"dir_nodes":2,"clusters":3,"edges":4})");
}

}  // namespace

/*
 * Puts nodes, edges, clusters, decisions and checkpoints through the graph store and checks them
 * by its listings and counts or by raw SQL. Numbered nodes are made in key order, so a node's
 * index is also its place in a listing. Raw SQL on the fixture's database runs in a callback while
 * the store is closed, and the test then goes on through `store`. The layout tests create tables
 * by hand before a store first opens the file, run one set of writes on that file and on a new
 * database, and compare the rows of both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/open_store.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin {
namespace {

using namespace std::chrono_literals;
using graph::FileNode;
using store::GraphStore;
using store::StoreError;
using zorvin::testing::raw_put;
using zorvin::testing::raw_sql;

// With no hash given the node adds no row to hash_index, so tests that count index rows set hashes
// just where they need them.
FileNode file_node(std::string id, std::optional<std::string> hash = std::nullopt) {
    FileNode node;
    node.id = {std::move(id)};
    // Reads the id back from the node, as the parameter has been moved from.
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
        // Zeros fill the number to five digits so that byte order is number order: 42 has two
        // digits, gets three zeros and becomes "n00042". The largest index that fits is 99999;
        // with six digits the unsigned subtraction would wrap round.
        nodes.push_back(file_node("n" + std::string(5 - id.size(), '0') + id));
    }
    return nodes;
}

using StoreGraph = zorvin::testing::OpenStore;

TEST_F(StoreGraph, EmptyBatchNeverAsksTheCancelCheck) {
    int asked = 0;
    // The check would cancel if it were asked, so success and a count of zero both show that it
    // was not.
    EXPECT_TRUE(store->put_file_nodes_batch_cancelable({}, [&] { return ++asked, true; }));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(store->put_dir_nodes_batch({}).has_value());
    EXPECT_TRUE(store->list_file_nodes()->empty());
}

TEST_F(StoreGraph, FileNodesGoInChunksOf5000WithTheCancelCheckBeforeEach) {
    // One node more than a chunk holds: chunks of 5000 and 1, hence two calls of the check.
    const auto nodes = numbered_nodes(5001);
    int asked = 0;
    ASSERT_TRUE(store->put_file_nodes_batch_cancelable(nodes, [&] { return ++asked, false; }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(*store->file_node_count(), 5001u);
}

TEST_F(StoreGraph, CancelAfterTheFirstChunkKeepsIt) {
    auto nodes = numbered_nodes(6000);
    // One hash in each of the two chunks, 0 to 4999 and 5000 to 5999, so the index row for "h" is
    // still waiting for its second id when the batch is cancelled.
    nodes[10].blake3_hash = "h";
    nodes[5500].blake3_hash = "h";
    int asked = 0;
    // False before the first chunk and true before the second, which stops the batch between them.
    auto result = store->put_file_nodes_batch_cancelable(nodes, [&] { return ++asked == 2; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), StoreError::cancelled());
    const auto listed = *store->list_file_nodes();
    ASSERT_EQ(listed.size(), 5000u);
    EXPECT_EQ(listed.front(), nodes.front());
    EXPECT_EQ(listed.back(), nodes[4999]);
    // The index may name only nodes that were stored, so n05500 must not be in the row yet.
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

// The weight is no part of the key: the 0.1 and 0.2 edges share one row, and the BackupOf edge has
// its own, so three edges leave two rows.
TEST_F(StoreGraph, EdgesAreKeyedBySourceTargetAndTypeName) {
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
    // The sizes tell the two "b" nodes apart; "a" lists first, so the survivor is `listed[1]`.
    nodes[0].size = 1;
    nodes[2].size = 2;
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    const auto listed = *store->list_file_nodes();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].size, 2u);

    // The weights are exact in binary and short in decimal, so the stored JSON can be searched for
    // the text "0.75".
    const std::vector<graph::Edge> edges{
        graph::make_edge({"s"}, {"t"}, graph::EdgeType::Contains, 0.25, {}),
        graph::make_edge({"a"}, {"t"}, graph::EdgeType::Contains, 0.5, {}),
        graph::make_edge({"s"}, {"t"}, graph::EdgeType::Contains, 0.75, {}),
    };
    ASSERT_TRUE(store->put_edges_batch(edges));
    with_store_closed([&] {
        auto rows = raw_sql(db_path(), "SELECT key, value FROM edges WHERE key = 's:t:contains'");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows[0].second.find("0.75"), std::string::npos) << rows[0].second;
    });
}

// A batch is written in key order across its chunks; of two edges with one
// stored key, however their parts split it, the later in the batch wins,
// among ids of many lengths in no order.
TEST_F(StoreGraph, AcrossChunksTheLaterOfTwoEdgesWithOneKeyWins) {
    // Both edges of a case join to the same `key` though source and target may be split
    // differently: "a:b" with "c" and "a" with "b:c" both give "a:b:c:contains".
    struct Case {
        const char* name;
        graph::Edge earlier, later;
        const char* key;
    };
    using graph::EdgeType;
    const std::vector<Case> cases{
        {"same parts", graph::make_edge({"s"}, {"t"}, EdgeType::Contains, 0.25, {}),
         graph::make_edge({"s"}, {"t"}, EdgeType::Contains, 0.75, {}), "s:t:contains"},
        // The later edge's source is the shorter: compared part by part it
        // would sort first and lose.
        {"colon moved from source to target",
         graph::make_edge({"a:b"}, {"c"}, EdgeType::Contains, 0.25, {}),
         graph::make_edge({"a"}, {"b:c"}, EdgeType::Contains, 0.75, {}), "a:b:c:contains"},
        {"type name inside the target",
         graph::make_edge({"x:y"}, {"contains"}, EdgeType::BackupOf, 0.25, {}),
         graph::make_edge({"x"}, {"y:contains"}, EdgeType::BackupOf, 0.75, {}),
         "x:y:contains:backup_of"},
    };
    // Each filler source ends in its own number, and the fillers' edge type is used by no case, so
    // no filler key meets another or a case's key.
    std::vector<graph::Edge> filler;
    for (std::size_t i = 0; i < 2600; ++i)
        filler.push_back(graph::make_edge({std::string(i % 9, 'a') + std::to_string(i)},
                                          {i % 2 ? "t" : "t:u"}, EdgeType::ExactDuplicateOf, 0.5,
                                          {}));
    // The fixed seed gives the same order on each run with the same standard library.
    std::shuffle(filler.begin(), filler.end(), std::mt19937(7));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the rows of the case before, as the count below must be exact.
        ASSERT_TRUE(store->clear_all());
        std::vector<graph::Edge> edges = filler;
        // The later edge goes in first; the insert at 10 then pushes it from 2400 to 2401. The
        // order in the batch is thus earlier at 10 and later at 2401, with most of the filler
        // between them.
        edges.insert(edges.begin() + 2400, c.later);
        edges.insert(edges.begin() + 10, c.earlier);
        ASSERT_TRUE(store->put_edges_batch(edges));
        // 2600 filler rows and one row for the two edges that share a key.
        EXPECT_EQ(*store->edge_count(), filler.size() + 1);
        with_store_closed([&] {
            auto rows = raw_sql(db_path(), "SELECT value FROM edges WHERE key = ?1", {c.key});
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_NE(rows[0].first.find("0.75"), std::string::npos) << rows[0].first;
        });
    }
}

// Callers vary the review id, the time and the answer; the subject and paths stay the same.
// `decided_at` must be a valid RFC 3339 time, as the parse result is used without a check.
review::UserDecision decision(std::string review_id, std::string_view decided_at,
                              review::Decision answer = review::Decision::Keep) {
    review::UserDecision d;
    // Must come before the next line, which moves `review_id` away.
    d.id = "decision:" + review_id;
    d.review_id = std::move(review_id);
    d.subject_id = "c1";
    d.subject_kind = review::ReviewFindingKind::ExactDuplicate;
    d.decision = answer;
    d.paths_affected = {"/scan/a.jpg"};
    d.decided_at = *timefmt::parse_rfc3339(decided_at);
    return d;
}

std::string page_size(const std::filesystem::path& path) {
    return raw_sql(path, "PRAGMA page_size").at(0).first;
}

TEST(StoreLayout, NewDatabasesGetEightKiBPages) {
    zorvin::testing::TempDir dir;
    // The opened store is a temporary that ends with this statement, so it is closed before the
    // page size is read from the file.
    ASSERT_TRUE(GraphStore::open_with_timeout(dir / "new.db", 0s));
    EXPECT_EQ(page_size(dir / "new.db"), "8192");
}

// Used both to create tables by hand and to read them back, so its order is also the order of the
// rows that all_rows returns. The review_queue table is not in it.
const char* const kTables[] = {"file_nodes", "dir_nodes", "clusters",       "edges",
                               "hash_index", "volumes",   "user_decisions", "scan_checkpoint"};

// Tables as earlier versions made them: a rowid table with a unique key
// index, and a table clustered on its key.
struct EarlierLayout {
    const char* name;
    // Put straight after the closing bracket of CREATE TABLE, so a suffix that is not empty needs
    // its own leading space.
    const char* table_suffix;
};

class StoreEarlierLayout : public ::testing::TestWithParam<EarlierLayout> {};

TEST_P(StoreEarlierLayout, OpensReadsAndWritesThroughItsKey) {
    zorvin::testing::TempDir dir;
    const auto path = dir / "old.db";
    std::ofstream{path};  // an empty file is an empty database
    // Tables made before the store first opens the file are what it then has to work with, in
    // place of its own layout.
    for (const char* name : kTables)
        raw_sql(path, std::string("CREATE TABLE ") + name +
                          " (key TEXT PRIMARY KEY, value BLOB NOT NULL)" + GetParam().table_suffix);
    // SQLite fixes a file's page size once it has content, so this file stays at 4096 while
    // databases the store makes get 8192. The same check at the end shows that the store did not
    // rebuild the file.
    ASSERT_EQ(page_size(path), "4096");
    auto nodes = numbered_nodes(6000);
    // Index 1 is in the first chunk and 5999 in the second, so the index row for "h" needs ids
    // from both.
    nodes[1].blake3_hash = nodes[5999].blake3_hash = "h";
    {
        // The block ends the store's life before the raw reads below.
        auto store = GraphStore::open_with_timeout(path, std::chrono::seconds(0));
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE(store->put_file_nodes_batch(nodes));
        nodes[5999].size = 7;
        // A second write of a key already stored must find its row in this layout too; the listing
        // below expects size 7 and still 6000 nodes.
        ASSERT_TRUE(store->put_file_nodes_batch({&nodes[5999], 1}));
        const std::vector<graph::Edge> edges{
            graph::make_edge({"s"}, {"t"}, graph::EdgeType::Contains, 0.25, {}),
            graph::make_edge({"s"}, {"t"}, graph::EdgeType::Contains, 0.75, {}),
        };
        ASSERT_TRUE(store->put_edges_batch(edges));
        const store::CheckpointEntry entry{"a.txt", 1, 2, 3, "h", false};
        ASSERT_TRUE(store->save_scan_checkpoint("/root", {&entry, 1}));
        EXPECT_EQ(*store->load_scan_checkpoint("/root"),
                  std::vector<store::CheckpointEntry>{entry});
        auto listed = store->list_file_nodes();
        ASSERT_TRUE(listed);
        EXPECT_EQ(*listed, nodes);
        // No directories or clusters were written, and the two edges share a key, so they count as
        // one.
        EXPECT_EQ(store->stats(), (store::StoreStats{6000, 0, 0, 1}));
    }
    auto rows = raw_sql(path, "SELECT key, value FROM hash_index");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second, R"(["n00001","n05999"])");
    EXPECT_EQ(page_size(path), "4096");
    // The store added no table, column or index of its own layout.
    EXPECT_TRUE(
        raw_sql(path, "SELECT name FROM sqlite_schema WHERE sql LIKE '%key_hash%'").empty());
}

// The same writes through the store, whatever the tables' layout.
void write_fixture(GraphStore& store) {
    // 5200 nodes need a second chunk. With 3100 hashes, nodes i and i + 3100 share one for i below
    // 2100; n01900 and n05000 share "hash1900" across the chunk boundary.
    auto nodes = numbered_nodes(5200);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].blake3_hash = "hash" + std::to_string(i % 3100);
    ASSERT_TRUE(store.put_file_nodes_batch(nodes));
    nodes[7].size = 70;
    // The new hash gets an index row of its own, which makes 3101 rows with the 3100 from the
    // batch. "hash2000", which this node had before, also belongs to n02000, so its row is needed
    // in any case.
    nodes[5100].blake3_hash = "hash-new";
    ASSERT_TRUE(store.put_file_nodes_batch({&nodes[7], 1}));
    ASSERT_TRUE(store.put_file_nodes_batch({&nodes[5100], 1}));
    std::vector<graph::DirectoryNode> dirs(3);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        dirs[i].id = {"d" + std::to_string(i)};
        dirs[i].path = "/scan/d" + std::to_string(i);
        dirs[i].volume_id = {"vol"};
    }
    ASSERT_TRUE(store.put_dir_nodes_batch(dirs));
    auto cluster =
        graph::make_cluster(graph::ClusterType::ExactDuplicate, {{"n00001"}, {"n00002"}}, 1.0, "r");
    // A fixed id in place of the one make_cluster gave, so that the key is the same in each
    // database written.
    cluster.id = {"c1"};
    ASSERT_TRUE(store.put_clusters_batch({&cluster, 1}));
    const std::vector<graph::Edge> edges{
        graph::make_edge({"n00001"}, {"n00002"}, graph::EdgeType::ExactDuplicateOf, 1.0, {"e"}),
        graph::make_edge({"d0"}, {"n00001"}, graph::EdgeType::Contains, 0.5, {}),
    };
    ASSERT_TRUE(store.put_edges_batch(edges));
    ASSERT_TRUE(store.put_user_decision(decision("r1", "2024-05-01T10:00:00Z")));
    // The second path has a slash, a two-byte UTF-8 character and a colon, and so tests that keys
    // are kept byte for byte in each layout.
    const std::vector<store::CheckpointEntry> entries{{"a.txt", 1, 2, 3, "h", false},
                                                      {"b/\xc3\xa9:c", 4, 5, 6, "i", true}};
    ASSERT_TRUE(store.save_scan_checkpoint("/root", entries));
}

// The fixture's writes, and then `more` if given, through a store on each
// of `paths` in turn.
void write_fixture_to(std::initializer_list<std::filesystem::path> paths,
                      const std::function<void(GraphStore&)>& more = {}) {
    for (const auto& path : paths) {
        // Each store lives for one turn of the loop, so it is closed before the next path is
        // opened and before the caller reads the file.
        auto store = GraphStore::open_with_timeout(path, std::chrono::seconds(0));
        ASSERT_TRUE(store) << store.error().message();
        write_fixture(*store);
        // A failed ASSERT inside write_fixture returns from that function only, so the failure has
        // to be asked for here, and again by the callers of this function.
        if (::testing::Test::HasFatalFailure())
            return;
        if (more)
            more(*store);
    }
}

// Every row of every table in key order; the checkpoint's meta row is left
// out, as it holds the moment of the save.
std::vector<zorvin::testing::Row> all_rows(const std::filesystem::path& path) {
    std::vector<zorvin::testing::Row> rows;
    for (const char* name : kTables) {
        // A marker row before each table's rows shows which table they came from: a row that moved
        // to another table would break the comparison. The markers add 8 to the row counts.
        rows.emplace_back("table", name);
        for (auto& row : raw_sql(path, std::string("SELECT key, value FROM ") + name +
                                           " WHERE key <> '::meta::' ORDER BY key"))
            rows.push_back(std::move(row));
    }
    return rows;
}

TEST_P(StoreEarlierLayout, SameWritesStoreTheSameKeysAndValuesAsANewDatabase) {
    zorvin::testing::TempDir dir;
    const auto old_path = dir / "old.db";
    std::ofstream{old_path};
    for (const char* name : kTables)
        raw_sql(old_path, std::string("CREATE TABLE ") + name +
                              " (key TEXT PRIMARY KEY, value BLOB NOT NULL)" +
                              GetParam().table_suffix);
    write_fixture_to({old_path, dir / "new.db"});
    if (HasFatalFailure())
        return;
    const auto rows = all_rows(dir / "new.db");
    // In order: 8 markers, 5200 file nodes, 3 directories, 1 cluster, 2 edges, 3101 hash rows, 1
    // decision and 2 checkpoint entries. The volumes table has only its marker.
    EXPECT_EQ(rows.size(), 8 + 5200 + 3 + 1 + 2 + 3101 + 1 + 2u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of rows.
    EXPECT_TRUE(all_rows(old_path) == rows);
}

// Compact tables as an earlier version made them, the value before the
// hash: they keep that order and take the same rows as a new database's,
// among them a cluster row long enough to be written in place.
TEST(StoreValueBeforeHash, KeepsItsColumnOrderAndStoresTheSameRowsAsANewDatabase) {
    zorvin::testing::TempDir dir;
    const auto old_path = dir / "old.db";
    std::ofstream{old_path};
    // The tables with a key_hash column; the other four are made with the key as their primary
    // key.
    const std::set<std::string> compact{"file_nodes", "dir_nodes", "clusters", "hash_index"};
    for (const std::string name : kTables) {
        if (!compact.contains(name)) {
            raw_sql(old_path,
                    "CREATE TABLE " + name + " (key TEXT PRIMARY KEY, value BLOB NOT NULL)");
            continue;
        }
        // A new database has the hash before the value. Here an insert that went by that position
        // would put the hash in the value column, so writes have to follow the names.
        raw_sql(old_path,
                "CREATE TABLE " + name +
                    " (key TEXT NOT NULL, value BLOB NOT NULL, key_hash INTEGER NOT NULL)");
        // Has the name and column of the index the store makes itself; the schema comparison below
        // fails if opening adds or renames one.
        raw_sql(old_path, "CREATE INDEX " + name + "_by_key_hash ON " + name + " (key_hash)");
    }
    // The review queue table, made on open, is the one addition.
    const std::string schema =
        "SELECT name, sql FROM sqlite_master WHERE tbl_name <> 'review_queue' ORDER BY name";
    // Taken before a store opens the file, to be compared with the schema after all the writes.
    const auto made = raw_sql(old_path, schema);
    std::vector<graph::NodeId> members;
    // The ids alone come to 938,890 bytes ("m0" has 2, "m149999" has 7), which makes this one
    // cluster row very long.
    for (std::size_t k = 0; k < 150'000; ++k)
        members.push_back({"m" + std::to_string(k)});
    // One cluster, handed over by callbacks: its head without members, the member count, and each
    // member id by index. The ids are views into `members`, which must stay alive and unchanged
    // while the store reads them.
    const store::ClusterSource source{
        1,
        [](std::size_t) {
            auto head = graph::make_cluster(graph::ClusterType::TemporalGroup, {}, 0.5, "long");
            head.id = {"c-long"};
            return head;
        },
        [&](std::size_t) { return members.size(); },
        [&](std::size_t, std::size_t k) -> std::string_view { return members[k].value; }};
    // The long cluster is written after the fixture and to both files, so the comparison covers it
    // as well.
    write_fixture_to({old_path, dir / "new.db"},
                     [&](GraphStore& store) { ASSERT_TRUE(store.put_clusters_from(source)); });
    if (HasFatalFailure())
        return;
    EXPECT_EQ(raw_sql(old_path, schema), made);
    const auto rows = all_rows(dir / "new.db");
    // As in the layout test above, but with two clusters, "c1" and "c-long".
    EXPECT_EQ(rows.size(), 8 + 5200 + 3 + 2 + 2 + 3101 + 1 + 2u);
    EXPECT_TRUE(all_rows(old_path) == rows);
}

// Runs each StoreEarlierLayout test once per layout. The layout's name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, StoreEarlierLayout,
                         ::testing::Values(EarlierLayout{"RowidTableWithKeyIndex", ""},
                                           EarlierLayout{"ClusteredOnKey", " WITHOUT ROWID"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every writer looks the key up before it inserts: one row per key, however
// often, in whichever chunk or batch, and whichever table.
TEST_F(StoreGraph, AKeyWrittenAgainAndAgainHasOneRow) {
    const auto base = numbered_nodes(5003);
    for (std::uint64_t batch = 0; batch < 3; ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        std::vector<FileNode> nodes = base;
        FileNode again = base[4];
        // Sizes 10, 11 and 12 for the three batches, so the stored size tells which batch wrote
        // last.
        again.size = 10 + batch;
        // The insert shifts the nodes behind it by one, so base[5001] lies at 5002 and its copy at
        // 5004, both in the second chunk. `again` is at 100 and at 5005, one in each chunk.
        nodes.insert(nodes.begin() + 100, again);  // twice in the first chunk
        nodes.push_back(base[5001]);               // twice in the second
        nodes.push_back(again);                    // in both chunks
        ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    }
    std::vector<graph::ClusterNode> clusters(2500);
    // 2500 clusters on 900 ids: c0 to c699 come three times, c700 to c899 twice.
    for (std::size_t i = 0; i < clusters.size(); ++i)
        clusters[i].id = {"c" + std::to_string(i % 900)};
    ASSERT_TRUE(store->put_clusters_batch(clusters));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(store->put_user_decision(decision("r", "2024-05-01T10:00:00Z")));
    const auto listed = *store->list_file_nodes();
    ASSERT_EQ(listed.size(), 5003u);
    // 12 is the size from the last batch. The plain base[4] with size 0 is in that batch too, but
    // before the copies, so it loses.
    EXPECT_EQ(listed[4].size, 12u);
    EXPECT_EQ(*store->cluster_count(), 900u);
    with_store_closed([&] {
        for (const char* table : {"file_nodes", "clusters", "user_decisions"}) {
            SCOPED_TRACE(table);
            // The query returns a row for each key that is stored more than once, so an empty
            // result means one row per key.
            EXPECT_TRUE(raw_sql(db_path(), std::string("SELECT key, count(*) FROM ") + table +
                                               " GROUP BY key HAVING count(*) > 1")
                            .empty());
        }
    });
}

// Into an empty store most rows go in without a lookup; every key and hash
// the batch repeats, in its own chunk or a later one, must still be found.
TEST_F(StoreGraph, BatchIntoAnEmptyStoreStillFindsEveryKeyAndHashItRepeats) {
    auto nodes = numbered_nodes(9000);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].blake3_hash = "h" + std::to_string(i % 4000);
    // Every one of the first 4000 again, with a new size: the repeats land
    // in the first chunk and in the second.
    for (std::size_t i = 0; i < 4000; ++i) {
        // The copies keep id and hash and take places 9000 to 12999 of the batch, behind all the
        // originals, so the size 7 must win.
        FileNode again = nodes[i];
        again.size = 7;
        nodes.push_back(again);
    }
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    const auto listed = *store->list_file_nodes();
    ASSERT_EQ(listed.size(), 9000u);
    for (std::size_t i = 0; i < listed.size(); ++i)
        ASSERT_EQ(listed[i].size, i < 4000 ? 7u : 0u) << listed[i].id.value;
    // The ids are 3, 4003 and 8003, as each leaves 3 when divided by 4000. n00003 was in the batch
    // twice but is listed once.
    EXPECT_EQ(hash_index_row("h3"), R"(["n00003","n04003","n08003"])");
    EXPECT_EQ(hash_index_row("h3999"), R"(["n03999","n07999"])");
    with_store_closed([&] {
        for (const char* table : {"file_nodes", "hash_index"}) {
            SCOPED_TRACE(table);
            EXPECT_EQ(
                raw_sql(db_path(), std::string("SELECT count(*), 0 FROM ") + table).at(0).first,
                std::string(table) == "file_nodes" ? "9000" : "4000");
        }
    });
}

TEST_F(StoreGraph, RewriteOrderKeepsEveryNodeAndTheLaterOfTwoWithOneId) {
    const auto nodes = numbered_nodes(6000);
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    std::vector<FileNode> rewrite = nodes;
    for (FileNode& node : rewrite)
        node.size = 1;
    // Every third node comes once more with size 2: 6000 nodes and 2000 copies make the 8000
    // expected below.
    for (std::size_t i = 0; i < nodes.size(); i += 3) {
        FileNode again = nodes[i];
        again.size = 2;
        rewrite.push_back(again);
    }
    // The order given for nodes kept elsewhere is the one applied.
    const std::vector<FileNode> unordered = rewrite;
    // Must run before order_for_rewrite, which reorders `rewrite` itself, the list this callback
    // reads. order[i] is the index, in the list as given, of the node to be written at place i.
    const std::vector<std::size_t> order = store->rewrite_order(
        rewrite.size(), [&](std::size_t i) -> std::string_view { return rewrite[i].id.value; });
    store->order_for_rewrite(rewrite);
    ASSERT_EQ(rewrite.size(), 8000u);
    ASSERT_EQ(order.size(), rewrite.size());
    // Only ids are compared, which cannot tell a node from its copy. The sizes at the end do that:
    // the copy with size 2 must still come after its original.
    for (std::size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(rewrite[i].id, unordered[order[i]].id) << i;
    ASSERT_TRUE(store->put_file_nodes_batch(rewrite));
    const auto listed = *store->list_file_nodes();
    ASSERT_EQ(listed.size(), 6000u);
    for (std::size_t i = 0; i < listed.size(); ++i)
        ASSERT_EQ(listed[i].size, i % 3 == 0 ? 2u : 1u) << listed[i].id.value;
}

// Each row keeps the hash of its key beside it, and a row written again is
// changed where it is (its rowid stays, so the index on the hash is left
// alone).
TEST_F(StoreGraph, RowsCarryTheirKeyHashAndAreRewrittenInPlace) {
    using zorvin::testing::stored_key_hash;
    // Fixed values hold the hash function still: if it changed, the hashes stored in existing
    // databases would no longer match their keys. The casts are there because SQLite integers are
    // signed; the first value has its top bit set and is stored as a negative number.
    EXPECT_EQ(stored_key_hash(""), static_cast<std::int64_t>(0xa6a1f9f5b94913afULL));
    EXPECT_EQ(stored_key_hash("abc"), static_cast<std::int64_t>(0x33514638acb33764ULL));
    // An id with characters beyond ASCII and a colon, so the stored hash is checked on more than
    // plain letters.
    FileNode node = file_node("ünïcode:id", "h");
    ASSERT_TRUE(store->put_file_nodes_batch({&node, 1}));
    std::string rowid_before;
    with_store_closed([&] {
        const auto rows = raw_sql(db_path(), "SELECT key_hash, rowid FROM file_nodes");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].first, std::to_string(stored_key_hash(node.id.value)));
        // Kept outside the callback, to be compared with the rowid after the second write.
        rowid_before = rows[0].second;
        const auto index = raw_sql(db_path(), "SELECT key, key_hash FROM hash_index");
        ASSERT_EQ(index.size(), 1u);
        EXPECT_EQ(index[0].second, std::to_string(stored_key_hash("h")));
    });
    node.size = 42;
    ASSERT_TRUE(store->put_file_nodes_batch({&node, 1}));
    with_store_closed([&] {
        const auto rows = raw_sql(db_path(), "SELECT rowid, value FROM file_nodes");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].first, rowid_before);
        EXPECT_NE(rows[0].second.find(R"("size":42)"), std::string::npos);
    });
}

TEST_F(StoreGraph, NodesToBeWrittenAgainLieTogetherInEachChunkAndStoreTheSameRows) {
    // Three chunks; every seventh node is to be written again, and hashes
    // are shared across chunks. Each chunk's rows (rowids in the order they
    // were inserted) hold its other nodes first and those nodes after them,
    // while the keys, values and hash index rows are those of a batch told
    // nothing.
    std::vector<FileNode> nodes = numbered_nodes(12'000);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].blake3_hash = "h" + std::to_string(i % 900);
    // Reads the number behind the "n": "n00014" gives 14, a multiple of 7, so that node is marked.
    // The leading zeros do no harm, as stoi reads base ten here.
    const auto again = [](const FileNode& node) {
        return std::stoi(std::string(node.id.value.view().substr(1))) % 7 == 0;
    };
    // The third argument tells the store which nodes will be written again; the cancel check never
    // stops the batch.
    ASSERT_TRUE(store->put_file_nodes_batch_cancelable(
        nodes, [] { return false; }, again));

    zorvin::testing::TempDir plain_dir;
    const auto plain_db = plain_dir / "plain.db";
    {
        // The plain store is closed at the end of this block, before its file is read with raw
        // SQL.
        auto plain = GraphStore::open_with_timeout(plain_db, 0s);
        ASSERT_TRUE(plain);
        ASSERT_TRUE(plain->put_file_nodes_batch(nodes));
    }
    with_store_closed([&] {
        const auto rows = raw_sql(db_path(), "SELECT rowid, key FROM file_nodes ORDER BY rowid");
        ASSERT_EQ(rows.size(), nodes.size());
        // 12,000 rows give the ranges 0 to 4999, 5000 to 9999 and 10000 to 11999; the last is
        // short, hence the min for its end.
        for (std::size_t chunk = 0; chunk * 5000 < rows.size(); ++chunk) {
            SCOPED_TRACE(chunk);
            const std::size_t begin = chunk * 5000;
            const std::size_t end = std::min(rows.size(), begin + 5000);
            std::size_t marked = 0;
            for (std::size_t r = begin; r < end; ++r) {
                // Once a marked node has been seen in a chunk, an unmarked one may not follow it.
                const bool is_again = std::stoi(rows[r].second.substr(1)) % 7 == 0;
                if (is_again)
                    ++marked;
                else
                    EXPECT_EQ(marked, 0u) << rows[r].second << " after a node written again";
            }
            // Without a marked node the loop above would pass and prove nothing.
            EXPECT_GT(marked, 0u);
        }
        for (const char* sql : {"SELECT key, value FROM file_nodes ORDER BY key",
                                "SELECT key, value FROM hash_index ORDER BY key"})
            EXPECT_EQ(raw_sql(db_path(), sql), raw_sql(plain_db, sql)) << sql;
    });
}

TEST_F(StoreGraph, CompactTablesListInByteOrderOfTheirKeys) {
    // Prefixes, bytes above 0x7f and keys written in no order at all.
    const std::vector<std::string> ids{"b", "a\xc3\xa9", "ab", "a", "\xe2\x82\xacx",
                                       "B", "a b",       "aa"};
    std::vector<FileNode> nodes;
    for (const std::string& id : ids)
        nodes.push_back(file_node(id));
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    std::vector<std::string> listed;
    const auto stored = store->list_file_nodes();
    ASSERT_TRUE(stored) << stored.error().message();
    for (const FileNode& node : *stored)
        listed.push_back(node.id.value);
    std::vector<std::string> expected = ids;
    std::sort(expected.begin(), expected.end());  // char_traits: byte order
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed.back(), "\xe2\x82\xacx");
}

TEST_F(StoreGraph, ClusterMadeWithNaNConfidenceStillLists) {
    // JSON has no NaN, so one confidence of this kind could make the whole listing fail; it has to
    // come back as 0.0.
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
        // The ids run down from d10000 to d8501. By number d10000 would be last, but as text '1'
        // sorts before '8', so it is first.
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

TEST(UserDecisionJson, NineKeysAndNineValues) {
    auto d = decision("cluster:exact_duplicate:c1", "2024-05-01T10:00:00.123Z",
                      review::Decision::Delete);
    // The exact text fixes the order of the keys, null for values not set, and milliseconds kept
    // in the time.
    const std::string json = *record::to_json(d);
    EXPECT_EQ(json,
              R"({"id":"decision:cluster:exact_duplicate:c1","review_id":)"
              R"("cluster:exact_duplicate:c1","subject_id":"c1","subject_kind":"ExactDuplicate",)"
              R"("decision":"Delete","paths_affected":["/scan/a.jpg"],"canonical_path":null,)"
              R"("decided_at":"2024-05-01T10:00:00.123Z","notes":null})");
    EXPECT_EQ(*record::from_json<review::UserDecision>(json), d);
    // Eight values, with `notes` left out. An array must have all nine, even where the last could
    // be null.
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
    // The second answer for "c" replaces the first and moves it from the earliest time, March, to
    // the latest, June.
    ASSERT_TRUE(
        store->put_user_decision(decision("c", "2024-06-01T10:00:00Z", review::Decision::Delete)));
    const auto listed = *store->list_user_decisions();
    std::vector<std::string> order;
    for (const auto& d : listed)
        order.push_back(d.review_id);
    // "z" is from April; "a" and "b" have the same time and go by id, though "b" was written
    // first; "c" now counts as June.
    EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "b", "c"}));
    EXPECT_EQ(listed.back().decision, review::Decision::Delete);
}

TEST_F(StoreGraph, NodeWhosePathIsNotUtf8FailsAsSerialization) {
    FileNode node = file_node("a");
    // The byte 0xff occurs nowhere in valid UTF-8, so this path cannot be written as JSON text.
    node.path = std::string("/scan/\xff");
    auto result = store->put_file_nodes_batch({&node, 1});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "serialization: path contains invalid UTF-8 characters");
    // The failed batch leaves no row behind.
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
    EXPECT_EQ(*store->stats(), (store::StoreStats{}));
    // The stats have no count of decisions, so these are checked on their own.
    EXPECT_TRUE(store->list_user_decisions()->empty());
    EXPECT_EQ(*store->load_scan_checkpoint("/root"), std::vector<store::CheckpointEntry>{entry});
}

TEST_F(StoreGraph, HundredThousandNodesWrittenAndListedBack) {
    // The most numbered_nodes can make with five digits: the last id is n99999.
    auto nodes = numbered_nodes(100'000);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].blake3_hash = "hash" + std::to_string(i % 70'000);
    // Written in no order of their keys, listed in key order.
    auto shuffled = nodes;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12));
    ASSERT_TRUE(store->put_file_nodes_batch(shuffled));
    auto listed = store->list_file_nodes();
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    // `nodes` was left in key order, so it is what the listing of the shuffled batch must give.
    EXPECT_EQ(*listed, nodes);
    EXPECT_EQ(*store->file_node_count(), 100'000u);
}

TEST_F(StoreGraph, SameHashAcrossChunksAndBatchesIsOneRowInWriteOrder) {
    auto nodes = numbered_nodes(5002);
    // 4999 is the last node of the first chunk and 5001 is in the second, so the row for "h" takes
    // ids from both.
    nodes[4999].blake3_hash = "h";
    nodes[5001].blake3_hash = "h";
    nodes[0].blake3_hash = "other";
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    // By key "a-late" sorts before every "n" id, but it must be last in the row, which keeps the
    // order of writing. Writing it a second time adds nothing.
    FileNode late = file_node("a-late", "h");
    ASSERT_TRUE(store->put_file_nodes_batch({&late, 1}));
    ASSERT_TRUE(store->put_file_nodes_batch({&late, 1}));
    EXPECT_EQ(hash_index_row("h"), R"(["n04999","n05001","a-late"])");
    EXPECT_EQ(hash_index_row("other"), R"(["n00000"])");
}

TEST_F(StoreGraph, UndecodableHashIndexRowFailsTheBatch) {
    // To add an id to the row for "h" the store has to decode the list already there, and this
    // text is not one.
    with_store_closed([&] { raw_put(db_path(), "hash_index", "h", "not json"); });
    const FileNode node = file_node("a", "h");
    auto result = store->put_file_nodes_batch({&node, 1});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), StoreError::Kind::Serialization);
    // The node itself would have been fine, but its row must not stay when its index row cannot be
    // written.
    EXPECT_EQ(*store->file_node_count(), 0u);
}

TEST_F(StoreGraph, OneUndecodableRowFailsTheWholeListing) {
    const auto nodes = numbered_nodes(3);
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    // Of two rows that do not decode, the first in key order is the one
    // reported, whatever order the table holds them in.
    with_store_closed([&] {
        raw_put(db_path(), "file_nodes", "n00002", "not json");
        // Valid JSON without a `path`, so its message differs from the one for "not json" and
        // shows which of the two rows was reported.
        raw_put(db_path(), "file_nodes", "n00001", R"({"id":"x"})");
    });
    auto listed = store->list_file_nodes();
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message().rfind("serialization: missing field `path`", 0), 0u)
        << listed.error().message();
    // Counting does not decode.
    EXPECT_EQ(*store->file_node_count(), 3u);
}

// Tables written in chunks of random keys keep a hash of the key with an
// index on it; edges and the checkpoint, written in key order, keep the key
// as their key. Either way the key is text and the value a blob.
TEST_F(StoreGraph, TablesAreCreatedInOrderEachInItsLayout) {
    const std::set<std::string> compact{"file_nodes", "dir_nodes", "clusters", "hash_index"};
    std::vector<std::string> names;
    with_store_closed([&] {
        // Rowid order in sqlite_master is the order of creation here, which the list of names at
        // the end checks.
        for (const auto& [name, sql] :
             raw_sql(db_path(),
                     "SELECT name, sql FROM sqlite_master WHERE type = 'table' "
                     "ORDER BY rowid")) {
            SCOPED_TRACE(name);
            names.push_back(name);
            const auto indexes = raw_sql(
                db_path(), "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1",
                {name});
            // One index for each table in either layout: on key_hash, or the one SQLite makes for
            // the primary key.
            ASSERT_EQ(indexes.size(), 1u);
            if (compact.contains(name)) {
                EXPECT_EQ(sql, "CREATE TABLE " + name +
                                   " (key TEXT NOT NULL, key_hash INTEGER NOT NULL, value BLOB "
                                   "NOT NULL)");
                EXPECT_EQ(indexes[0].first,
                          "CREATE INDEX " + name + "_by_key_hash ON " + name + " (key_hash)");
            } else {
                EXPECT_EQ(sql,
                          "CREATE TABLE " + name + " (key TEXT PRIMARY KEY, value BLOB NOT NULL)");
                // SQLite stores no SQL text for an index it makes itself; the NULL comes back as
                // an empty string.
                EXPECT_EQ(indexes[0].first, "");  // the key's own index
            }
        }
    });
    EXPECT_EQ(names, (std::vector<std::string>{"file_nodes", "dir_nodes", "clusters", "edges",
                                               "hash_index", "volumes", "user_decisions",
                                               "scan_checkpoint", "review_queue"}));
}

TEST(StoreStatsJson, KeysInOrder) {
    // Four different numbers, so a key that took another field's value would show.
    EXPECT_EQ(*record::to_json(store::StoreStats{1, 2, 3, 4}),
              R"({"file_nodes":1,"dir_nodes":2,"clusters":3,"edges":4})");
}

}  // namespace
}  // namespace zorvin

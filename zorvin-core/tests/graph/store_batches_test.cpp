// Batches longer than one chunk: what each writer leaves in the tables, to
// the byte, and what a failure or a cancel in a later chunk leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/open_store.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin {
namespace {

using graph::FileNode;
using store::CheckpointEntry;
using store::StoreError;
using zorvin::testing::raw_sql;
using Table = std::map<std::string, std::string>;

// Pads to six digits so that text order equals number order: numbered("n", 42) gives n000042.
// Numbers must stay below 1,000,000, because a seventh digit would wrap the unsigned subtraction
// into a huge repeat count.
std::string numbered(std::string_view prefix, std::size_t i) {
    std::string digits = std::to_string(i);
    return std::string(prefix) + std::string(6 - digits.size(), '0') + digits;
}

// Nodes in an order that is not their key order, every third without a
// hash, hashes shared by nodes of different chunks.
std::vector<FileNode> shuffled_nodes(std::size_t count) {
    std::vector<FileNode> nodes;
    for (std::size_t i = 0; i < count; ++i) {
        FileNode node;
        // Ids stay distinct as long as count is not a multiple of the prime 7919. For 12,345 nodes
        // the first three are n000000, n007919 and n003493.
        node.id = {numbered("n", (i * 7919) % count)};
        node.path = "/scan/" + node.id.value;
        node.relative_path = node.id.value;
        node.size = i;
        node.mime_type = "application/octet-stream";
        // Hashes recur every 4,001 nodes. Nodes 1 and 8,003 both get h000001 and, at 5,000 file
        // nodes a chunk, sit in different chunks; node 4,002 would share it too but is a multiple
        // of three and gets none.
        if (i % 3 != 0)
            node.blake3_hash = numbered("h", i % 4001);
        node.volume_id = {"vol"};
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// The encoding result is dereferenced unchecked, so the argument must be encodable. Records given
// a \xff path below have to stay out of the expected tables.
std::string json_of(const auto& record) {
    return *record::to_json(record);
}

// The hash index rows of `nodes` built the plain way: each hash's ids in the
// order first written, each once.
Table index_of(std::span<const FileNode> nodes) {
    std::map<std::string, std::vector<std::string>> index;
    for (const FileNode& node : nodes) {
        if (node.blake3_hash) {
            // A repeated id keeps its first position. Ids are never taken out of a hash here, so
            // the model fits just those batches in which a node written again keeps its hash.
            auto& ids = index[node.blake3_hash.value().str()];
            if (std::ranges::find(ids, std::string(node.id.value)) == ids.end())
                ids.push_back(node.id.value);
        }
    }
    Table rows;
    for (const auto& [hash, ids] : index)
        rows[hash] = json_of(ids);
    return rows;
}

// Assignment by key lets a later node replace an earlier one with the same id, the same outcome
// the tests expect from the writers.
Table node_rows(std::span<const FileNode> nodes) {
    Table rows;
    for (const FileNode& node : nodes)
        rows[node.id.value] = json_of(node);
    return rows;
}

// Fixture that compares tables through raw SQL instead of the store's own readers, so a test sees
// the stored text and not what decoding makes of it.
class StoreBatches : public zorvin::testing::OpenStore {
  protected:
    Table table_rows(const std::string& table) {
        Table rows;
        // SQL cannot bind a table name as a parameter, so the name is joined into the query; each
        // caller passes a literal.
        with_store_closed([&] {
            for (auto& [key, value] : raw_sql(db_path(), "SELECT key, value FROM " + table))
                rows.emplace(std::move(key), std::move(value));
        });
        return rows;
    }
};

TEST_F(StoreBatches, EveryWriterStoresEachRecordsJsonUnderItsKeyTheLaterOfARepeatWinning) {
    // File nodes, with the hash index built the plain way beside them.
    std::vector<FileNode> nodes = shuffled_nodes(12'345);
    nodes.push_back(nodes[17]);  // written again in the last chunk, changed
    nodes.back().size = 999'999;
    // The 12,346 nodes split into chunks of 5,000, 5,000 and 2,346, so node 17 and its changed
    // copy are written apart. The file row must take the new size, while h000017 must still list
    // the id once.
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    EXPECT_EQ(table_rows("file_nodes"), node_rows(nodes));
    EXPECT_EQ(table_rows("hash_index"), index_of(nodes));

    // Edges: repeated keys within a chunk and across chunks, a NaN weight.
    std::vector<graph::Edge> edges;
    for (std::size_t i = 0; i < 2'600; ++i)
        edges.push_back(graph::make_edge(
            {numbered("s", i % 1'700)}, {numbered("t", i % 13)},
            i % 5 == 0 ? graph::EdgeType::BackupOf : graph::EdgeType::ExactDuplicateOf,
            i == 2'500 ? std::nan("") : double(i) / 2'600, {"e"}));
    ASSERT_TRUE(store->put_edges_batch(edges));
    Table expected_edges;
    // Comparing encoded text also covers the edge with the NaN weight, which as a double would not
    // even equal itself.
    for (const graph::Edge& edge : edges)
        expected_edges[edge.source.value + ":" + edge.target.value + ":" +
                       std::string(graph::key_name(edge.edge_type))] = json_of(edge);
    EXPECT_EQ(table_rows("edges"), expected_edges);

    std::vector<graph::ClusterNode> clusters;
    std::vector<graph::DirectoryNode> dirs;
    for (std::size_t i = 0; i < 2'100; ++i) {
        clusters.push_back(graph::make_cluster(graph::ClusterType::TemporalGroup,
                                               {{numbered("n", i)}, {numbered("n", i + 1)}}, 0.5,
                                               "r" + std::to_string(i)));
        graph::DirectoryNode dir;
        // 31 and 2,100 share no factor, so the ids are a permutation of d000000 to d002099 and no
        // directory overwrites another. Directory 68, for instance, gets 2,108 % 2,100, which is
        // d000008.
        dir.id = {numbered("d", (i * 31) % 2'100)};
        dir.path = "/scan/" + std::to_string(i);
        dir.file_count = i;
        dirs.push_back(std::move(dir));
    }
    ASSERT_TRUE(store->put_clusters_batch(clusters));
    ASSERT_TRUE(store->put_dir_nodes_batch(dirs));
    Table expected_clusters, expected_dirs;
    for (const auto& cluster : clusters)
        expected_clusters[cluster.id.value] = json_of(cluster);
    for (const auto& dir : dirs)
        expected_dirs[dir.id.value] = json_of(dir);
    EXPECT_EQ(table_rows("clusters"), expected_clusters);
    EXPECT_EQ(table_rows("dir_nodes"), expected_dirs);
}

TEST_F(StoreBatches, ClustersFromASourceStoreTheBytesOfTheWholeClustersLongOnesWrittenInPlace) {
    // Three chunks; two clusters far longer than a row written whole, one in
    // the first chunk and one in the last; ids that JSON escapes.
    std::vector<graph::ClusterNode> clusters;
    for (std::size_t i = 0; i < 2'100; ++i) {
        // Apart from the two long clusters, the counts run 0, 1, 2, 3 and start again, so empty
        // member lists are covered as well.
        const std::size_t members = i == 5 ? 150'000 : i == 2'050 ? 100'000 : i % 4;
        std::vector<graph::NodeId> ids;
        for (std::size_t k = 0; k < members; ++k)
            ids.push_back({(k % 3 == 0 ? "q\"\\\n\x01" : "") + numbered("m", (k * 37) % 99'991)});
        clusters.push_back(graph::make_cluster(graph::ClusterType::TemporalGroup, std::move(ids),
                                               double(i) / 2'100, "r\"" + std::to_string(i)));
        // Every seventh cluster carries an assessment, 300 in all, so heads with and without one
        // are both written. Neither long cluster is among them: 5 and 2,050 are not multiples of
        // seven.
        if (i % 7 == 0)
            clusters.back().assessment = assessment::NodeAssessment{};
    }
    // Rows already under two of the keys, one long and one short, are replaced.
    std::vector<graph::ClusterNode> earlier{clusters[5], clusters[9]};
    // The copies keep their ids, and so their row keys, while their members change. Cluster 5 is
    // first stored with one member and later grows to 150,000; cluster 9 is first stored with
    // 150,000 and later shrinks to one.
    earlier[0].members.resize(1);
    earlier[1].members = clusters[5].members;
    ASSERT_TRUE(store->put_clusters_batch(earlier));

    const store::ClusterSource source{clusters.size(),
                                      [&](std::size_t i) {
                                          // The head is handed over without members, so the full
                                          // lists in the expected rows can come just from the two
                                          // callbacks that follow.
                                          graph::ClusterNode head = clusters[i];
                                          head.members.clear();
                                          return head;
                                      },
                                      [&](std::size_t i) { return clusters[i].members.size(); },
                                      [&](std::size_t i, std::size_t k) -> std::string_view {
                                          // The view points into clusters, which must therefore
                                          // stay unchanged until put_clusters_from returns.
                                          return clusters[i].members[k].value;
                                      }};
    ASSERT_TRUE(store->put_clusters_from(source));
    Table expected;
    for (const auto& cluster : clusters)
        expected[cluster.id.value] = json_of(cluster);
    EXPECT_EQ(table_rows("clusters"), expected);
    with_store_closed([&] {
        // SQLite keeps text and blob as separate storage classes even when their bytes match, a
        // difference the table comparison above does not look for.
        EXPECT_EQ(raw_sql(db_path(), "SELECT count(*) FROM clusters WHERE typeof(value) <> 'blob'"),
                  (std::vector<zorvin::testing::Row>{{"0", ""}}));
    });
}

TEST_F(StoreBatches, NodeThatCannotBeEncodedInTheThirdChunkLeavesExactlyTheFirstTwo) {
    std::vector<FileNode> nodes = shuffled_nodes(14'000);
    // The byte 0xff never occurs in valid UTF-8, so encoding this node fails. Index 11,000 lies in
    // the third chunk, which starts at 10,000.
    nodes[11'000].path = std::string("/scan/\xff");
    int asked = 0;
    // The comma expression counts the call and then returns false, so the batch is never cancelled
    // and can end just through the bad node.
    auto written = store->put_file_nodes_batch_cancelable(nodes, [&] { return ++asked, false; });
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "serialization: path contains invalid UTF-8 characters");
    // The question comes once before each chunk, including the one that then fails.
    EXPECT_EQ(asked, 3);
    const std::vector<FileNode> first_two(nodes.begin(), nodes.begin() + 10'000);
    Table expected;
    std::set<std::string> hashes;
    for (const FileNode& node : first_two) {
        expected[node.id.value] = json_of(node);
        if (node.blake3_hash)
            hashes.insert(node.blake3_hash.value().str());
    }
    EXPECT_EQ(table_rows("file_nodes"), expected);
    // Just the set of hashes is compared here; the ids inside the rows are compared in
    // StoppedBatchLeavesTheWrittenChunksNodesAndTheirHashRows.
    std::set<std::string> indexed;
    for (const auto& [hash, ids] : table_rows("hash_index"))
        indexed.insert(hash);
    EXPECT_EQ(indexed, hashes);
}

TEST_F(StoreBatches, DirectoryThatCannotBeEncodedInTheThirdChunkLeavesExactlyTheFirstTwo) {
    std::vector<graph::DirectoryNode> dirs(2'500);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        dirs[i].id = {numbered("d", i)};
        dirs[i].path = "/scan/" + std::to_string(i);
    }
    // Directories go 1,000 to a chunk, so index 2,100 is in the third and the first 2,000 must
    // remain.
    dirs[2'100].path = std::string("/scan/\xff");
    auto written = store->put_dir_nodes_batch(dirs);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), StoreError::Kind::Serialization);
    // Ids rise with the index, so write order and key order are the same and the list can be
    // compared element by element.
    const auto listed = *store->list_dir_nodes();
    EXPECT_EQ(listed, std::vector(dirs.begin(), dirs.begin() + 2'000));
}

TEST_F(StoreBatches, CancelBeforeTheThirdChunkLeavesTwoChunks) {
    const std::vector<FileNode> nodes = shuffled_nodes(16'000);
    int asked = 0;
    auto written = store->put_file_nodes_batch_cancelable(nodes, [&] { return ++asked == 3; });
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), StoreError::cancelled());
    // Still 3 after the call: once the answer is true, the question is not asked again.
    EXPECT_EQ(asked, 3);
    Table expected;
    for (std::size_t i = 0; i < 10'000; ++i)
        expected[nodes[i].id.value] = json_of(nodes[i]);
    EXPECT_EQ(table_rows("file_nodes"), expected);
}

// One group of identical files through several chunks, with a few other
// hashes beside it, some of them in two chunks: its row lists every id once,
// in the order written, whether the batch fills empty tables or extends the
// rows of an earlier batch.
TEST_F(StoreBatches, GroupAcrossChunksListsEveryIdOnceInWriteOrder) {
    for (const bool after_earlier_batch : {false, true}) {
        SCOPED_TRACE(after_earlier_batch ? "after an earlier batch" : "into empty tables");
        ASSERT_TRUE(store->clear_all());
        std::vector<FileNode> earlier = shuffled_nodes(300);
        // The prefix keeps these ids apart from the n-ids of the main batch, which would otherwise
        // replace some of the earlier nodes.
        for (FileNode& node : earlier)
            node.id.value = "early-" + node.id.value;
        if (after_earlier_batch) {
            ASSERT_TRUE(store->put_file_nodes_batch(earlier));
        }
        std::vector<FileNode> nodes = shuffled_nodes(17'000);
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (i % 5 != 0)
                nodes[i].blake3_hash = "one-group";
        // Two in the earlier batch's hashes, and one node written again four
        // chunks later.
        nodes[4'000].blake3_hash = earlier[1].blake3_hash;
        // Both indexes are multiples of five, so the loop above left them out of the group. One
        // lies in the first chunk and the other in the third.
        nodes[12'000].blake3_hash = earlier[1].blake3_hash;
        nodes.push_back(nodes[2]);
        ASSERT_TRUE(store->put_file_nodes_batch(nodes));

        // Earlier nodes come first because their ids already stand in the rows that the second
        // batch extends. In the run on empty tables they were never written and are left out.
        std::vector<FileNode> all = after_earlier_batch ? earlier : std::vector<FileNode>{};
        all.insert(all.end(), nodes.begin(), nodes.end());
        const Table index = table_rows("hash_index");
        // Take h000001 after an earlier batch: its row must read early-n000119, n005000, n015000,
        // from earlier node 1 and then nodes 4,000 and 12,000. On empty tables just the last two
        // remain.
        EXPECT_EQ(index, index_of(all));
        // Spelled out for the group: the ids as written, the repeat left out.
        std::vector<std::string> group;
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
            if (nodes[i].blake3_hash == "one-group")
                group.push_back(nodes[i].id.value);
        EXPECT_EQ(index.at("one-group"), json_of(group));
    }
}

// A cancel or a failure after some chunks leaves exactly those chunks' nodes
// and the index rows of their hashes, each listing their ids alone, though
// hashes of the chunks not written had ids waiting in earlier ones.
TEST_F(StoreBatches, StoppedBatchLeavesTheWrittenChunksNodesAndTheirHashRows) {
    // The count kept follows from cancel_at: a cancel at question n leaves n - 1 chunks of 5,000.
    // A cancel_at of 0 never matches, since the count is already 1 at the first question.
    struct Case {
        const char* end;
        int cancel_at;
        std::optional<std::size_t> bad_node;
        std::size_t kept;
    };
    for (const Case& c : {Case{"cancelled after the first chunk", 2, std::nullopt, 5'000},
                          Case{"cancelled after the third chunk", 4, std::nullopt, 15'000},
                          Case{"failed in the second chunk", 0, 7'000, 5'000}}) {
        SCOPED_TRACE(c.end);
        ASSERT_TRUE(store->clear_all());
        std::vector<FileNode> nodes = shuffled_nodes(21'000);
        // The group takes every seventh node and so reaches into every chunk. Its row must list
        // just the kept ids: 715 of them when 5,000 nodes are kept, 2,143 when 15,000 are.
        for (std::size_t i = 0; i < nodes.size(); i += 7)
            nodes[i].blake3_hash = "one-group";
        if (c.bad_node)
            nodes[*c.bad_node].path = std::string("/scan/\xff");
        int asked = 0;
        auto written =
            store->put_file_nodes_batch_cancelable(nodes, [&] { return ++asked == c.cancel_at; });
        ASSERT_FALSE(written.has_value());
        // Limiting the expected rows to the kept nodes also keeps the unencodable node 7,000 away
        // from json_of.
        const std::span<const FileNode> kept(nodes.data(), c.kept);
        EXPECT_EQ(table_rows("file_nodes"), node_rows(kept));
        EXPECT_EQ(table_rows("hash_index"), index_of(kept));
    }
}

// However a batch into empty tables ends, the file keeps the indexes of a
// new store, and a later batch finds each row by its key through them.
TEST_F(StoreBatches, BatchIntoEmptyTablesLeavesTheirIndexesHoweverItEnds) {
    struct Case {
        const char* end;
        std::optional<std::size_t> bad_node;
        int cancel_at;
        std::size_t kept;
    };
    for (const Case& c :
         {Case{"completed", std::nullopt, 0, 16'000}, Case{"cancelled", std::nullopt, 3, 10'000},
          Case{"failed", 11'000, 0, 10'000}}) {
        SCOPED_TRACE(c.end);
        ASSERT_TRUE(store->clear_all());
        std::vector<FileNode> nodes = shuffled_nodes(16'000);
        if (c.bad_node)
            nodes[*c.bad_node].path = std::string("/scan/\xff");
        int asked = 0;
        auto written =
            store->put_file_nodes_batch_cancelable(nodes, [&] { return ++asked == c.cancel_at; });
        // Success is expected just when all 16,000 nodes were kept; both other cases stop in or
        // before the third chunk and keep 10,000.
        EXPECT_EQ(written.has_value(), c.kept == nodes.size());
        with_store_closed([&] {
            EXPECT_EQ(zorvin::testing::node_table_indexes(db_path()),
                      zorvin::testing::kNodeTableIndexes);
        });

        // Sizes are raised so that a row left over from the first batch would differ from the
        // expected one. The first node is stored with size 0, rewritten with 1 and then, by its
        // repeat at the end, with 2.
        std::vector<FileNode> again(nodes.begin(), nodes.begin() + c.kept);
        for (FileNode& node : again)
            node.size += 1;
        again.push_back(again.front());  // and again in the same batch
        again.back().size += 1;
        ASSERT_TRUE(store->put_file_nodes_batch(again));
        Table expected;
        for (const FileNode& node : again)
            expected[node.id.value] = json_of(node);
        EXPECT_EQ(table_rows("file_nodes"), expected);
    }
}

// Paths are distinct unless count is a multiple of 613, and they come out of order. With 10,000
// entries, entry 7 gets dir/f004291, 64 times the letter b, and false as its last value.
std::vector<CheckpointEntry> checkpoint_entries(std::size_t count) {
    std::vector<CheckpointEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({"dir/" + numbered("f", (i * 613) % count), std::int64_t(i), 7, i,
                           std::string(64, static_cast<char>('a' + i % 6)), i % 2 == 0});
    return entries;
}

TEST_F(StoreBatches, CheckpointOfManySlicesStoresEveryEntryTheLaterOfARepeatWinning) {
    std::vector<CheckpointEntry> entries = checkpoint_entries(10'000);
    entries.push_back(entries[3]);
    entries.back().size = 123'456'789;
    ASSERT_TRUE(store->save_scan_checkpoint("/root", entries));
    Table expected;
    // Entry 3 and its changed copy share the key ::file::dir/f001839, so the copy replaces it here
    // and 10,000 rows are expected.
    for (const CheckpointEntry& e : entries)
        expected["::file::" + e.relative_path] = json_of(e);
    Table stored = table_rows("scan_checkpoint");
    // Stops the test if the row is absent, because operator[] below would quietly insert an empty
    // one.
    ASSERT_EQ(stored.count("::meta::"), 1u);
    // file_count is the number of entries handed in, the repeat included, and so is one more than
    // the number of file rows.
    EXPECT_NE(stored["::meta::"].find(R"("file_count":10001)"), std::string::npos);
    stored.erase("::meta::");
    EXPECT_EQ(stored, expected);
}

TEST_F(StoreBatches, CheckpointWhoseSourceThrowsKeepsThePreviousOne) {
    const std::vector<CheckpointEntry> before = checkpoint_entries(50);
    ASSERT_TRUE(store->save_scan_checkpoint("/root", before));
    // These paths include all 50 of the previous checkpoint with mostly different values, so a
    // partly applied save would show up in the comparison at the end.
    const std::vector<CheckpointEntry> entries = checkpoint_entries(20'000);
    const store::CheckpointSource source{
        entries.size(), [&](std::size_t i) -> std::string_view { return entries[i].relative_path; },
        [&](std::size_t i, CheckpointEntry&) -> const CheckpointEntry& {
            // The exception has to come back as a serialization error that carries its text, not
            // escape from the save call.
            if (i == 15'000)
                throw std::runtime_error("source gave out");
            return entries[i];
        }};
    auto saved = store->save_scan_checkpoint_from("/root", source);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "serialization: source gave out");
    auto loaded = store->load_scan_checkpoint("/root");
    ASSERT_TRUE(loaded.has_value());
    auto sorted = before;
    // Loading is expected to return entries by path, whereas checkpoint_entries(50) makes f000000,
    // f000013, f000026 and so on, wrapping at 50.
    std::ranges::sort(sorted, {}, &CheckpointEntry::relative_path);
    EXPECT_EQ(**loaded, sorted);
}

}  // namespace
}  // namespace zorvin

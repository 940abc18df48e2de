// A store whose process dies in the middle of its writes: a child process
// writes through a real store and is killed with SIGKILL; the database it
// leaves must open again with every chunk whole or absent, every commit
// made before the batch present, and the file intact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin {
namespace {

using namespace std::chrono_literals;
using store::GraphStore;

constexpr std::size_t kChunk = 5000;
constexpr std::size_t kNodes = 12 * kChunk;
constexpr std::size_t kClusters = 2500;

// A scrambled id for each index, the same in every process (splitmix64).
std::string scrambled_id(std::uint64_t i) {
    std::uint64_t z = i + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(z));
    return text;
}

// Scrambled ids (so a chunk's index writes land all over the file), hashes
// shared across chunks (so their rows wait for a later chunk) and hashes of
// one chunk each.
std::vector<graph::FileNode> nodes_with_shared_hashes() {
    std::vector<graph::FileNode> nodes(kNodes);
    for (std::size_t i = 0; i < kNodes; ++i) {
        nodes[i].id = {scrambled_id(i)};
        nodes[i].path = "/scan/f" + std::to_string(i);
        nodes[i].relative_path = "f" + std::to_string(i);
        nodes[i].volume_id = {"vol"};
        nodes[i].blake3_hash =
            i % 2 == 0 ? "h" + std::to_string(i % 7919) : "own" + std::to_string(i);
    }
    return nodes;
}

std::vector<graph::ClusterNode> clusters() {
    std::vector<graph::ClusterNode> out(kClusters);
    for (std::size_t i = 0; i < kClusters; ++i)
        out[i].id = {"c" + std::to_string(i)};
    return out;
}

// Runs in the child: the clusters at immediate durability, then the node
// batch, writing one byte to `progress` at every cancel check (before each
// chunk) and one after the batch; then waits to be killed.
[[noreturn]] void write_until_killed(const std::filesystem::path& db, int progress) {
    auto store = GraphStore::open_with_timeout(db, 0s);
    const auto all_clusters = clusters();
    if (!store || !store->put_clusters_batch(all_clusters))
        ::_exit(2);
    const auto nodes = nodes_with_shared_hashes();
    const char tick = 'c';
    auto written = store->put_file_nodes_batch_cancelable(nodes, [&] {
        (void)!::write(progress, &tick, 1);
        return false;
    });
    const char done = written ? 'd' : 'f';
    (void)!::write(progress, &done, 1);
    while (true)
        ::pause();
}

// A writer in a child process, sending its progress through a pipe.
struct Writer {
    pid_t pid = -1;
    int progress = -1;  // the pipe's reading end
};

// Forks a child running `body(db, progress_fd)`, which never returns.
template <class Body>
Writer start_writer(const std::filesystem::path& db, Body body) {
    int progress[2];
    if (::pipe(progress) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(progress[0]);
        body(db, progress[1]);
    }
    ::close(progress[1]);
    return {pid, progress[0]};
}

// Kills the writer with SIGKILL; whether it died of it (and not on its own).
bool kill_writer(const Writer& writer) {
    ::kill(writer.pid, SIGKILL);
    int status = 0;
    ::waitpid(writer.pid, &status, 0);
    return WIFSIGNALED(status);
}

// Starts the writer and kills it once it has sent `ticks` bytes.
void run_and_kill(const std::filesystem::path& db, int ticks) {
    const Writer writer = start_writer(db, write_until_killed);
    ASSERT_GE(writer.pid, 0);
    char byte = 0;
    for (int seen = 0; seen < ticks; ++seen) {
        ASSERT_EQ(::read(writer.progress, &byte, 1), 1) << "the writer stopped early";
        ASSERT_NE(byte, 'f');
    }
    const bool killed = kill_writer(writer);
    ::close(writer.progress);
    ASSERT_TRUE(killed);
}

TEST(StoreCrash, KilledWriterLeavesWholeChunksAndEveryEarlierCommit) {
    const auto nodes = nodes_with_shared_hashes();
    const int batch_done = static_cast<int>(kNodes / kChunk) + 1;
    for (int ticks : {1, 2, 4, 7, 10, batch_done}) {
        SCOPED_TRACE("killed after " + std::to_string(ticks) + " progress bytes");
        zorvin::testing::TempDir dir;
        const auto db = dir / "scan.db";
        run_and_kill(db, ticks);
        if (HasFatalFailure())
            return;

        std::vector<graph::FileNode> listed;
        {
            auto store = GraphStore::open_with_timeout(db, 5s);
            ASSERT_TRUE(store) << store.error().message();
            EXPECT_EQ(store->cluster_count(), kClusters);
            auto read = store->list_file_nodes();
            ASSERT_TRUE(read) << read.error().message();
            listed = std::move(*read);
        }
        // Whole chunks only: the ones committed before the kill, perhaps
        // the one it interrupted, and all of them once the batch returned.
        EXPECT_EQ(listed.size() % kChunk, 0u);
        const std::size_t at_least = ticks == batch_done ? kNodes : (ticks - 1) * kChunk;
        EXPECT_GE(listed.size(), at_least);
        EXPECT_LE(listed.size(), std::min<std::size_t>(ticks * kChunk, kNodes));

        // The chunks present are a prefix of the batch. A hash's index row
        // goes in with the last chunk that has the hash, so the index lists,
        // in write order, the ids of exactly the hashes whose every node is
        // in that prefix: a row is whole or absent.
        std::set<std::string> present;
        for (const auto& node : listed)
            present.insert(node.id.value);
        std::map<std::string, std::vector<std::string>> expected;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            ASSERT_TRUE(present.contains(nodes[i].id.value)) << "node " << i;
            expected[nodes[i].blake3_hash.value().str()].push_back(nodes[i].id.value);
        }
        for (std::size_t i = listed.size(); i < nodes.size(); ++i)
            expected.erase(nodes[i].blake3_hash.value().str());
        std::map<std::string, std::vector<std::string>> stored;
        for (const auto& [hash, ids] :
             zorvin::testing::raw_sql(db, "SELECT key, value FROM hash_index")) {
            auto list = record::from_json<std::vector<std::string>>(ids);
            ASSERT_TRUE(list) << ids;
            stored[hash] = *list;
        }
        EXPECT_EQ(stored, expected);

        // The open made the indexes the batch put off again, and a rewrite
        // finds each node's row through them.
        EXPECT_EQ(zorvin::testing::node_table_indexes(db), zorvin::testing::kNodeTableIndexes);
        auto store = GraphStore::open_with_timeout(db, 5s);
        ASSERT_TRUE(store) << store.error().message();
        std::vector<graph::FileNode> again(
            listed.begin(), listed.begin() + std::min<std::size_t>(listed.size(), 100));
        for (graph::FileNode& node : again)
            node.size += 1;
        ASSERT_TRUE(store->put_file_nodes_batch(again));
        EXPECT_EQ(store->file_node_count(), listed.size());
    }
}

// Opens a store at `db`, writes the clusters, runs `while_open` and closes it.
void store_clusters_and_close(
    const std::filesystem::path& db, const std::function<void()>& while_open = [] {}) {
    auto store = GraphStore::open_with_timeout(db, 0s);
    ASSERT_TRUE(store);
    const auto some = clusters();
    ASSERT_TRUE(store->put_clusters_batch(some));
    while_open();
}

// A writer of an earlier version used a rollback journal; one killed in a
// transaction whose pages already reached the file leaves a journal that
// must be played back before anything reads the file.
TEST(StoreCrash, RollbackJournalLeftByAKilledWriterIsPlayedBack) {
    zorvin::testing::TempDir dir;
    const auto db = dir / "scan.db";
    store_clusters_and_close(db);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ::_exit(2);
        // A tiny cache makes the transaction spill its pages into the file.
        for (const char* sql :
             {"PRAGMA journal_mode=DELETE", "PRAGMA cache_size=8", "BEGIN", "DELETE FROM clusters",
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
              "INSERT INTO edges SELECT 'e' || i, zeroblob(200) FROM n"})
            if (sqlite3_exec(raw, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
                ::_exit(3);
        const char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        while (true)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_TRUE(std::filesystem::exists(db.string() + "-journal"));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    auto store = GraphStore::open_with_timeout(db, 5s);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(store->stats(), (store::StoreStats{0, 0, kClusters, 0}));
    const auto more = clusters();
    EXPECT_TRUE(store->put_clusters_batch(more));
}

// Runs in the child: rounds of a small cluster batch (an immediate commit,
// reported by one byte once it returned) and a node batch (eventual chunks),
// until killed. With `log_pages` the log is copied back once it holds that
// many pages, so the kill also meets a log written again over its old pages.
[[noreturn]] void commit_rounds_until_killed(const std::filesystem::path& db, int progress,
                                             std::optional<std::uint32_t> log_pages) {
    auto store = GraphStore::open_with_timeout(db, 0s);
    if (!store)
        ::_exit(2);
    if (log_pages)
        store->copy_log_back_at(*log_pages);
    const auto nodes = nodes_with_shared_hashes();
    const std::span<const graph::FileNode> some_nodes(nodes.data(), 2 * kChunk);
    for (std::size_t round = 0;; ++round) {
        std::vector<graph::ClusterNode> batch(10);
        for (std::size_t i = 0; i < batch.size(); ++i)
            batch[i].id = {"r" + std::to_string(round) + "-" + std::to_string(i)};
        if (!store->put_clusters_batch(batch))
            ::_exit(3);
        const char committed = 'i';
        (void)!::write(progress, &committed, 1);
        if (!store->put_file_nodes_batch(some_nodes))
            ::_exit(4);
    }
}

// Writes the clusters of a new scan through a store at `db` and closes it;
// their ids.
std::set<std::string> write_new_scan(const std::filesystem::path& db) {
    std::vector<graph::ClusterNode> batch(200);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < batch.size(); ++i)
        batch[i].id = {*ids.insert("new-" + std::to_string(i)).first};
    auto store = GraphStore::open_with_timeout(db, 0s);
    EXPECT_TRUE(store && store->put_clusters_batch(batch));
    return ids;
}

std::set<std::string> cluster_ids(GraphStore& store) {
    std::set<std::string> ids;
    auto listed = store.list_clusters();
    EXPECT_TRUE(listed) << listed.error().message();
    for (const auto& cluster : listed.value_or(std::vector<graph::ClusterNode>{}))
        ids.insert(cluster.id.value);
    return ids;
}

// The log (or, killed in its first moments, the rollback journal) a killed
// writer leaves is replayed at the next open whenever the kill comes: the
// file passes its integrity check, every commit reported durable is there,
// and the store leaves one file behind when it closes. Every other run a new
// database is renamed over the killed one's path, what the writer left
// beside it staying as it was: the new rows are read back, never the old.
TEST(StoreCrash, KilledAtRandomMomentsKeepsEveryReportedCommitAndAWholeFile) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delay_ms(0, 400);
    for (int run = 0; run < 32; ++run) {
        // One run in four is killed in its first moments, while the new
        // database is still being made.
        const int delay = run % 4 == 3 ? delay_ms(random) / 40 : delay_ms(random);
        const bool replaced = run % 2 == 1;
        // Half the runs copy the log back every few rounds.
        const auto log_pages = run / 2 % 2 == 1 ? std::optional<std::uint32_t>(64) : std::nullopt;
        SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay) +
                     " ms" + (replaced ? ", a new database put in its place" : "") +
                     (log_pages ? ", the log copied back every 64 pages" : ""));
        zorvin::testing::TempDir dir;
        const auto db = dir / "scan.db";
        const Writer writer = start_writer(db, [&](const std::filesystem::path& path, int fd) {
            commit_rounds_until_killed(path, fd, log_pages);
        });
        ASSERT_GE(writer.pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ASSERT_TRUE(kill_writer(writer)) << "the writer failed on its own";
        std::size_t reported = 0;
        char byte = 0;
        while (::read(writer.progress, &byte, 1) == 1)
            ++reported;
        ::close(writer.progress);
        std::set<std::string> new_scan;
        if (replaced) {
            new_scan = write_new_scan(dir / "new.db");
            std::filesystem::rename(dir / "new.db", db);
        }

        {
            auto store = GraphStore::open_with_timeout(db, 5s);
            ASSERT_TRUE(store) << store.error().message();
            if (replaced) {
                EXPECT_EQ(cluster_ids(*store), new_scan);
                EXPECT_EQ(store->file_node_count(), 0u);
            } else {
                const auto clusters = store->cluster_count();
                ASSERT_TRUE(clusters);
                EXPECT_GE(*clusters, 10 * reported);
                EXPECT_EQ(*clusters % 10, 0u);
                EXPECT_EQ(store->file_node_count().value_or(1) % kChunk, 0u);
            }
        }
        for (const char* beside : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(db.string() + beside)) << beside;
        EXPECT_EQ(zorvin::testing::raw_sql(db, "PRAGMA integrity_check"),
                  (std::vector<zorvin::testing::Row>{{"ok", ""}}));
    }
}

// While open the store commits to its log; once closed the database is one
// file in the rollback journal's mode, readable by any SQLite client.
TEST(StoreCrash, ClosedStoreIsOneFile) {
    zorvin::testing::TempDir dir;
    const auto db = dir / "scan.db";
    store_clusters_and_close(db,
                             [&] { EXPECT_TRUE(std::filesystem::exists(db.string() + "-wal")); });
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-shm"));
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-journal"));
    EXPECT_EQ(zorvin::testing::raw_sql(db, "PRAGMA journal_mode"),
              (std::vector<zorvin::testing::Row>{{"delete", ""}}));
    EXPECT_EQ(zorvin::testing::raw_sql(db, "SELECT count(*) FROM clusters"),
              (std::vector<zorvin::testing::Row>{{std::to_string(kClusters), ""}}));
}

// A store closed with GraphStore::close after a log of many pages (more
// than the engine's page cache holds) is one file holding every row, in the
// rollback journal's mode, and a second close of the reopened store finds
// nothing left to copy.
TEST(StoreCrash, StoreClosedAfterALargeLogIsOneFile) {
    zorvin::testing::TempDir dir;
    const auto db = dir / "scan.db";
    std::vector<graph::Edge> edges;
    for (int i = 0; i < 40'000; ++i)
        edges.push_back(graph::make_edge(graph::NodeId{"s" + std::to_string(i)},
                                         graph::NodeId{"t" + std::to_string(i)},
                                         graph::EdgeType::Contains, 1.0, {std::string(900, 'x')}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto store = GraphStore::open_with_timeout(db, 0s);
        ASSERT_TRUE(store);
        if (round == 0) {
            ASSERT_TRUE(store->put_edges_batch(edges));
            EXPECT_GT(std::filesystem::file_size(db.string() + "-wal"), 32u << 20);
        }
        ASSERT_TRUE(GraphStore::close(std::move(*store)));
        for (const char* beside : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(db.string() + beside)) << beside;
        EXPECT_EQ(zorvin::testing::raw_sql(db, "PRAGMA journal_mode"),
                  (std::vector<zorvin::testing::Row>{{"delete", ""}}));
        EXPECT_EQ(zorvin::testing::raw_sql(db, "SELECT count(*) FROM edges"),
                  (std::vector<zorvin::testing::Row>{{"40000", ""}}));
        EXPECT_EQ(zorvin::testing::raw_sql(db, "PRAGMA integrity_check"),
                  (std::vector<zorvin::testing::Row>{{"ok", ""}}));
    }
}

}  // namespace
}  // namespace zorvin

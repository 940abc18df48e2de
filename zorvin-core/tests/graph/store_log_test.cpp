// The store's write-ahead log: it is copied back and written again from its
// start, over the blocks it has, while a long write runs, so it stays bounded
// on disk, and a log left beside a database by
// another database's writer is never replayed over it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "graph/store/log_owner.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin {
namespace {

using namespace std::chrono_literals;
using store::GraphStore;
using zorvin::testing::Row;

std::uintmax_t log_size(const std::filesystem::path& db) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(db.string() + "-wal", ec);
    return ec ? 0 : size;
}

// Nodes with long paths, so a batch of them fills many pages.
std::vector<graph::FileNode> long_nodes(std::size_t batch, std::size_t count) {
    std::vector<graph::FileNode> nodes(count);
    const std::string folder(1500, 'd');
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = std::to_string(batch) + "-" + std::to_string(i);
        nodes[i].id = {"n" + name};
        nodes[i].relative_path = folder + "/" + name;
        nodes[i].path = "/scan/" + nodes[i].relative_path;
        nodes[i].volume_id = {"vol"};
    }
    return nodes;
}

// The log header's checkpoint sequence number, which grows by one each time
// a copy back lets the commits write the log from its start again.
std::uint32_t log_generation(const std::filesystem::path& db) {
    std::ifstream log(db.string() + "-wal", std::ios::binary);
    unsigned char header[16] = {};
    log.read(reinterpret_cast<char*>(header), sizeof header);
    return static_cast<std::uint32_t>(header[12]) << 24 | header[13] << 16 | header[14] << 8 |
           header[15];
}

TEST(StoreLog, IsWrittenAgainDuringALongWriteAndStaysUnderItsBoundPlusOneBatch) {
    // 32,768 pages of 8 KiB, each with its frame header, after the log's own.
    constexpr std::uintmax_t kBound = 32 + 32768ull * (8192 + 24);
    zorvin::testing::TempDir dir;
    const auto db = dir / "scan.db";
    auto store = GraphStore::open_with_timeout(db, 0s);
    ASSERT_TRUE(store) << store.error().message();

    std::uintmax_t previous = log_size(db), peak = previous, largest_batch = 0;
    std::uint32_t generation = log_generation(db);
    int restarts = 0;
    std::size_t batches = 0;
    while (restarts < 2) {
        const auto nodes = long_nodes(batches++, 5000);
        ASSERT_TRUE(store->put_file_nodes_batch(nodes));
        const std::uintmax_t now = log_size(db);
        // Once the log has reached its bound it keeps that much of the disk
        // for the pages to come instead of giving it back at each copy.
        EXPECT_GE(now, std::min(peak, kBound));
        largest_batch = std::max(largest_batch, now > previous ? now - previous : 0);
        if (const std::uint32_t now_generation = log_generation(db); now_generation != generation) {
            ++restarts;
            generation = now_generation;
        }
        peak = std::max(peak, now);
        previous = now;
        ASSERT_LT(batches, 500u) << "the log is never copied back";
    }
    EXPECT_GT(largest_batch, 0u);
    EXPECT_LT(largest_batch, kBound / 8);
    EXPECT_LE(peak, kBound + largest_batch);
    EXPECT_EQ(store->file_node_count(), batches * 5000);
}

// A raw SQLite client of the store's file, for making databases and logs as
// other writers leave them.
class RawDatabase {
  public:
    explicit RawDatabase(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db_);
    }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;
    ~RawDatabase() { sqlite3_close(db_); }

    void run(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    }
    // Closing leaves the log as it is, as a writer killed with it does.
    void keep_log_at_close() {
        int set = 0;
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &set);
        EXPECT_EQ(set, 1);
    }

  private:
    sqlite3* db_ = nullptr;
};

// A database in the rollback journal's mode whose clusters table holds
// `clusters` rows named after `tag`, its header's user version `identity`.
void make_database(const std::filesystem::path& path, std::uint32_t identity,
                   const std::string& tag, int clusters) {
    RawDatabase raw(path);
    raw.run("CREATE TABLE clusters (key TEXT PRIMARY KEY, value BLOB NOT NULL)");
    raw.run("PRAGMA user_version=" + std::to_string(static_cast<std::int32_t>(identity)));
    raw.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(clusters) + ") INSERT INTO clusters SELECT '" + tag +
            "' || i, '{}' FROM n");
}

// Commits rows named after `tag` to a log beside the database at `path`
// and leaves the log there, as a writer killed after its commit does.
void leave_log(const std::filesystem::path& path, const std::string& tag) {
    RawDatabase raw(path);
    raw.keep_log_at_close();
    raw.run("PRAGMA journal_mode=WAL");
    raw.run("BEGIN");
    raw.run("INSERT INTO clusters VALUES ('" + tag + "', '{}')");
    // Rewritten with its own value, as the store's commits do.
    raw.run("PRAGMA user_version=" +
            zorvin::testing::raw_sql(path, "PRAGMA user_version").at(0).first);
    raw.run("COMMIT");
}

// The cluster keys of the database at `db` once a store has opened it (and
// judged the log beside it) and closed it again.
std::vector<std::string> cluster_keys(const std::filesystem::path& db) {
    {
        auto store = GraphStore::open_with_timeout(db, 0s);
        EXPECT_TRUE(store) << store.error().message();
    }
    std::vector<std::string> keys;
    for (const Row& row : zorvin::testing::raw_sql(db, "SELECT key FROM clusters ORDER BY key"))
        keys.push_back(row.first);
    return keys;
}

TEST(StoreLog, ALogIsReplayedOnlyOntoTheDatabaseThatWroteIt) {
    struct Case {
        const char* name;
        std::uint32_t log_writer;  // identity of the database whose writer left the log
        std::uint32_t at_path;     // identity of the database found beside it
        bool same_file;
    };
    const Case cases[] = {
        {"its own log", 0x9e3779b9u, 0x9e3779b9u, true},
        // A database from before identities gets one at its first open;
        // its own log is still replayed.
        {"its own log, a database without identity", 0, 0, true},
        {"another database's log", 0x9e3779b9u, 0x85ebca6bu, false},
        {"the log of a database without identity", 0, 0x85ebca6bu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zorvin::testing::TempDir dir;
        const auto db = dir / "scan.db";
        make_database(db, c.log_writer, "old", 1);
        leave_log(db, "logged");
        ASSERT_TRUE(std::filesystem::exists(db.string() + "-wal"));
        std::vector<std::string> expected{"logged", "old1"};
        if (!c.same_file) {
            // Another database renamed over the path, the log left behind.
            make_database(dir / "new.db", c.at_path, "new", 200);
            std::filesystem::rename(dir / "new.db", db);
            expected.clear();
            for (int i = 1; i <= 200; ++i)
                expected.push_back("new" + std::to_string(i));
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(cluster_keys(db), expected);
        // Closed, the database is whole on its own, and it stays as read.
        EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal"));
        EXPECT_EQ(zorvin::testing::raw_sql(db, "PRAGMA integrity_check"),
                  (std::vector<Row>{{"ok", ""}}));
        EXPECT_EQ(cluster_keys(db), expected);
        EXPECT_NE(zorvin::testing::raw_sql(db, "PRAGMA user_version").at(0).first, "0");
    }
}

// A new scan's database put in the place of one a store holds, with the log
// its writer left (they move together): the holder, closed or dropped, must
// leave that log alone, though the engine would remove a log by its name.
TEST(StoreLog, AStoreWhoseFileWasReplacedLeavesTheLogOfTheNewFileAlone) {
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "dropped");
        zorvin::testing::TempDir dir;
        const auto db = dir / "scan.db";
        const std::string log = db.string() + "-wal";
        auto held = GraphStore::open_with_timeout(db, 0s);
        ASSERT_TRUE(held) << held.error().message();
        const std::vector<graph::ClusterNode> clusters{
            graph::make_cluster(graph::ClusterType::ExactDuplicate, {}, 1.0, "held")};
        ASSERT_TRUE(held->put_clusters_batch(clusters));
        EXPECT_TRUE(held->holds_file_at(db));

        std::filesystem::rename(db, dir / "old.db");
        std::filesystem::rename(log, dir / "old.db-wal");
        make_database(dir / "new.db", 0x85ebca6bu, "new", 2);
        leave_log(dir / "new.db", "logged");
        std::filesystem::rename(dir / "new.db", db);
        std::filesystem::rename(dir / "new.db-wal", log);
        EXPECT_FALSE(held->holds_file_at(db));
        EXPECT_TRUE(held->holds_file_at(dir / "old.db"));

        if (closed) {
            EXPECT_TRUE(GraphStore::close(std::move(*held)));
        } else {
            held = std::unexpected(store::StoreError::cancelled());
        }
        EXPECT_TRUE(std::filesystem::exists(log));
        EXPECT_EQ(cluster_keys(db), (std::vector<std::string>{"logged", "new1", "new2"}));
    }
}

// The rollback journal of a transaction that changes the clusters of the
// database at `path` (made empty when `empty`), as a writer killed in it
// leaves it: copied while the transaction is open.
std::filesystem::path hot_journal(const std::filesystem::path& path, bool empty) {
    const std::filesystem::path kept = path.string() + ".kept-journal";
    RawDatabase raw(path);
    // A tiny cache makes the transaction spill its pages into the file.
    raw.run("PRAGMA cache_size=8");
    raw.run("BEGIN");
    if (empty)
        raw.run("CREATE TABLE clusters (key TEXT PRIMARY KEY, value BLOB NOT NULL)");
    raw.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO clusters SELECT 'journalled' || i, zeroblob(200) FROM n");
    std::filesystem::copy_file(path.string() + "-journal", kept);
    raw.run("ROLLBACK");
    return kept;
}

TEST(StoreLog, ARollbackJournalOfAnotherDatabaseIsNeverPlayedBack) {
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "a journal made for an empty database" : "another database's journal");
        zorvin::testing::TempDir dir;
        const auto db = dir / "scan.db";
        if (!empty)
            make_database(dir / "old.db", 0x9e3779b9u, "old", 1);
        const auto journal = hot_journal(dir / "old.db", empty);
        make_database(db, 0x85ebca6bu, "new", 3);
        std::filesystem::copy_file(journal, db.string() + "-journal");
        EXPECT_EQ(cluster_keys(db), (std::vector<std::string>{"new1", "new2", "new3"}));
        EXPECT_FALSE(std::filesystem::exists(db.string() + "-journal"));
        EXPECT_EQ(zorvin::testing::raw_sql(db, "PRAGMA integrity_check"),
                  (std::vector<Row>{{"ok", ""}}));
    }
}

// A read the system refuses is the readers' error, never taken for a file
// that is not a database, log or journal (which would leave a foreign log to
// be replayed, or judge one by nothing). A folder's descriptor refuses every
// read.
TEST(StoreLog, AReadTheSystemRefusesIsAnErrorOfEachReader) {
    zorvin::testing::TempDir dir;
    const zorvin::detail::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const auto error_of = [](const auto& read) -> std::optional<store::LogReadError> {
        if (read)
            return std::nullopt;
        return read.error();
    };
    const std::vector<std::pair<const char*, std::optional<store::LogReadError>>> failures{
        {"database", error_of(store::database_identity(folder.get()))},
        {"log", error_of(store::read_log_content(folder.get()))},
        {"journal", error_of(store::read_journal_content(folder.get()))},
    };
    for (const auto& [reader, error] : failures) {
        SCOPED_TRACE(reader);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errnum, EISDIR);
        EXPECT_EQ(error->message(), "Is a directory (os error 21)");
    }
}

}  // namespace
}  // namespace zorvin

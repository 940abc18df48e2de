// The write-ahead logs, rollback journals and database headers the store
// reads beside a database before it opens it.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver.hpp"
#include "graph/store/log_owner.hpp"

namespace zorvin::fuzz {
namespace {

void run(sqlite3* db, const char* sql) {
    require(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
}

// A log of a few commits and a journal of an open transaction, as SQLite
// writes them, and the database header beside them.
std::vector<std::string> written_by_sqlite() {
    const std::filesystem::path path = scratch_path("seed.db");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    run(db, "PRAGMA user_version=12345");
    run(db, "CREATE TABLE t (key TEXT PRIMARY KEY, value BLOB)");
    run(db, "PRAGMA cache_size=8");
    run(db, "BEGIN");
    run(db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO t SELECT 'k' || i, zeroblob(100) FROM n");
    std::string journal = read_bytes(path.string() + "-journal");
    run(db, "ROLLBACK");
    int set = 0;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &set);
    run(db, "PRAGMA journal_mode=WAL");
    for (int i = 0; i < 3; ++i)
        run(db, "INSERT INTO t VALUES (random(), zeroblob(300))");
    sqlite3_close(db);
    return {read_bytes(path.string() + "-wal"), std::move(journal), read_bytes(path)};
}

}  // namespace

std::vector<std::string> seeds() {
    return written_by_sqlite();
}

void feed(std::string_view input) {
    const std::filesystem::path path = input_file(input, "bin");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    require(fd >= 0, "the input file opens");
    if (auto log = store::read_log_content(fd)) {
        // A committed frame holds at least its header and one page.
        require(log->committed_frames <= input.size() / (24 + 512), "frames fit in the input");
        require(log->identity.has_value() <= (log->committed_frames > 0),
                "an identity only from a committed frame");
    }
    (void)store::read_journal_content(fd);
    (void)store::database_identity(fd);
    ::close(fd);
}

}  // namespace zorvin::fuzz

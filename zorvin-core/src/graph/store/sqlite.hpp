// A thin, exception-free layer over the SQLite C API: a connection, prepared
// statements with bound parameters, and transactions that roll back unless
// committed. Every failure carries the engine's result code and message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace zorvin::store::sqlite {

struct EngineError {
    int code = SQLITE_ERROR;
    std::string text;
};

template <class T>
using Result = std::expected<T, EngineError>;

class Statement {
  public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Whether this holds a prepared statement (a default one does not).
    bool prepared() const { return stmt_ != nullptr; }

    // Parameters are numbered from 1. The bytes are not copied: they must
    // stay valid until the statement is reset or bound again.
    Result<void> bind_text(int index, std::string_view text);
    Result<void> bind_blob(int index, std::string_view bytes);
    Result<void> bind_int(int index, std::int64_t value);
    // true: a row is ready; false: done.
    Result<bool> step();
    // Ready for another round of binds and steps.
    void reset();
    // Valid until the next step or reset.
    std::string_view column_bytes(int index) const;
    std::int64_t column_int(int index) const;
    // Rows inserted, changed or deleted by the last statement of this
    // statement's connection.
    std::int64_t changes() const;
    // The rowid of the row this statement's connection inserted last.
    std::int64_t last_insert_rowid() const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A value opened for writing in place (incremental blob I/O): its size is
// fixed when the row is written, and the bytes are then written piece by
// piece, so a large value is never held whole. Closed on destruction.
class Blob {
  public:
    Blob() = default;
    explicit Blob(sqlite3_blob* blob) : blob_(blob) {}
    Blob(Blob&& other) noexcept;
    Blob& operator=(Blob&& other) noexcept;
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    ~Blob();

    // Writes `bytes` at `offset`; the value's size does not change.
    Result<void> write(std::string_view bytes, std::size_t offset);

  private:
    sqlite3_blob* blob_ = nullptr;
};

// With the write-ahead log: Eventual is synchronous=NORMAL (the log is synced
// only when copied back, so a power loss may lose the commit but never
// damages the file), Immediate is synchronous=FULL.
enum class Durability {
    Eventual,   // the commit does not wait for stable storage
    Immediate,  // the commit and everything committed before it are on stable storage
};

class Connection {
  public:
    // Opens (creating when missing) the database file with no shared cache
    // and no internal busy waiting. An error closes what was opened. The
    // first open in the process configures the engine, once for the
    // process: allocation statistics off (nothing reads them, and keeping
    // them takes a process-wide lock on every allocation).
    static Result<Connection> open(const std::filesystem::path& path);
    // Opens the existing database file to read it and nothing else: read-only
    // and immutable, so the engine neither writes, locks nor makes a file
    // beside it (no log, no shared memory). The caller keeps writers away
    // meanwhile (the store's lock).
    static Result<Connection> open_read_only(const std::filesystem::path& path);

    // Puts the database in the write-ahead log's mode, with the store's own
    // checkpoints in place of the engine's (commit_write). Closing then
    // copies the log back and leaves the database one file in the rollback
    // journal's mode.
    Result<void> use_write_ahead_log();

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs statements that take no parameters (fixed text only).
    Result<void> exec(const char* sql);
    Result<Statement> prepare(std::string_view sql);
    // The `column` of the row `rowid` of `table` (a rowid table), for writing.
    Result<Blob> open_blob(const std::string& table, const char* column, std::int64_t rowid);

    // Begins a write transaction at `durability`; `exclusive` takes the
    // file's exclusive lock at once instead of at the commit.
    Result<void> begin_write(Durability durability, bool exclusive = false);
    Result<void> begin_read();
    // Commits a write transaction; at Immediate it always reaches stable
    // storage, even when the transaction changed nothing. Every commit puts
    // the header page (with the database's identity) in the log. A log left
    // with 32,768 pages or more (or copy_log_back_at's bound) is then copied
    // back into the database (never by the engine's automatic checkpoints)
    // and written again from its start, so it stays under that bound plus
    // one transaction; a failed copy leaves the commit standing and is tried
    // again after the next.
    Result<void> commit_write();
    Result<void> commit_read();
    // The header's user version field, in a transaction.
    Result<std::uint32_t> user_version();
    Result<void> set_user_version(std::uint32_t version);
    // Drops the open transaction, if any (errors are of no use here).
    void rollback() noexcept;

    // The CREATE statement of every table, read from the schema in one
    // query and kept: statements are chosen by a table's shape many times
    // per batch. `remember_table` records a table this connection created.
    Result<void> read_table_definitions();
    void remember_table(std::string_view name, std::string_view definition);
    // The kept CREATE statement of `name`; empty for a table not known.
    std::string_view table_definition(std::string_view name) const;

    // Copies the whole log back into the database, flushes it and leaves the
    // log's mode, so the file is whole on its own; the engine's failure (a
    // full disk, a failing flush) when it could not. Only for a connection
    // in the log's mode with no transaction open.
    Result<void> finish();

    // Closing then leaves the log where it is: for a database whose file
    // was replaced at its path, where the engine, which removes a log by
    // its name, would remove the log of the file that took its place. The
    // engine still copies the log into the file it holds.
    void keep_log_on_close() noexcept;

    // Copies the log back once a commit leaves `pages` pages in it (at most
    // the usual 32,768).
    void copy_log_back_at(int pages);
    // Starts writing the log's pages to the disk without waiting for them;
    // nothing without a log. Also inside a write transaction larger than the
    // cache, whose spilled pages are in the log before its commit: the
    // commit's sync then waits for the last of them only.
    void start_log_writeback() noexcept;
    // Copies what the log holds back now, as a commit past that bound does,
    // and cuts the log to nothing on disk; nothing when it holds nothing.
    // Only with no transaction open.
    Result<void> copy_log_back();

  private:
    static Result<Connection> open_with(const char* name, int flags);
    explicit Connection(sqlite3* db);
    EngineError error(int code) const;
    void close() noexcept;
    // The number in the first column of the first row of `sql`; 0 for none.
    Result<std::int64_t> pragma_number(const char* sql);
    // What a copy back leaves of the log's file: its blocks for the next
    // commits to write over, or nothing.
    enum class LogAfterCopy { Kept, Cut };
    Result<void> copy_log_back(LogAfterCopy after);
    // Keeps the log, once a copy back lets commits write it from its start
    // again, at the size of its bound on disk.
    Result<void> limit_log_size();

    sqlite3* db_ = nullptr;
    // Pages in the log after the last commit, as the engine reports them;
    // on the heap so the engine's pointer to it survives a move.
    std::unique_ptr<int> log_pages_;
    // The log, read-only, only for starting its writeback; opened once the
    // log holds pages.
    zorvin::detail::UniqueFd log_;
    bool write_ahead_ = false;
    Durability durability_ = Durability::Immediate;
    bool synchronous_known_ = false;
    int checkpoint_pages_ = 0;
    // The bound the log's size on disk was last limited to (0: none yet).
    int limited_to_ = 0;
    std::vector<std::pair<std::string, std::string>> tables_;
};

// Rolls back on destruction unless committed.
class Transaction {
  public:
    static Result<Transaction> write(Connection& db, Durability durability);
    static Result<Transaction> read(Connection& db);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();

  private:
    Transaction(Connection& db, bool write) : db_(&db), write_(write) {}

    Connection* db_;
    bool write_;
};

}  // namespace zorvin::store::sqlite

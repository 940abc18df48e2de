#include "graph/store/sqlite.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace zorvin::store::sqlite {

namespace {

// The log is copied back into the database after a commit that leaves at
// least this many pages in it (256 MiB of 8 KiB pages): a page rewritten by
// many chunks is then copied once, and the log stays bounded on disk.
constexpr int kCheckpointPages = 32768;

// A statement journal (the pages a statement of a larger transaction
// changes, kept to undo that statement alone) stays in memory up to this
// size before it goes to a file. Every multi-row insert keeps one, and
// every page the cache spills during a statement is copied into it first:
// with the engine's 64 KiB a transaction larger than the cache wrote its
// spilled pages a second time into a temporary file, a gigabyte for a
// checkpoint of a million files. A statement of the store touches a few
// pages, and the spills of a few pages more.
constexpr int kStatementJournalInMemory = 4 << 20;

// Done once, before the engine starts: without its allocation statistics the
// engine takes no process-wide lock on every allocation (nothing here reads
// them). A process that started the engine before keeps its statistics and
// its statement journals' bound.
void configure_engine() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory);
    });
}

EngineError error_of(sqlite3* db, int code) {
    // The connection's message names what failed ("file is not a database");
    // without a connection only the code's generic text is known.
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return EngineError{code, text != nullptr ? text : sqlite3_errstr(code)};
}

// A file of this connection (its database or its log), read-only, only for
// starting the writeback of its pages; none when it is not a regular file.
zorvin::detail::UniqueFd open_for_writeback(const char* path) {
    if (path == nullptr)
        return {};
    zorvin::detail::UniqueFd fd(zorvin::detail::retry_on_eintr(
        [&] { return ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    struct stat held {};
    if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode))
        return {};
    return fd;
}

// Runs `copy`, which writes pages to the file at `path` and then syncs it,
// while a thread beside it starts the writeback of what is written so far
// every few milliseconds: the closing sync then waits for the last pages
// only, where it waited for all of them at once (a third of a second for a
// copy of 256 MiB), after the copy had written them.
template <class Copy>
int with_writeback(const char* path, Copy copy) {
    const zorvin::detail::UniqueFd file = open_for_writeback(path);
    if (!file.valid())
        return copy();
    const std::jthread pusher([&](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        while (!woken.wait_for(lock, stop, std::chrono::milliseconds(10),
                               [&] { return stop.stop_requested(); }))
            (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    });
    return copy();
}

// Called by the engine after each commit to the log: keeps its page count
// for commit_write to judge whether a checkpoint is due.
int note_log_pages(void* pages, sqlite3*, const char*, int count) {
    *static_cast<int*>(pages) = count;
    return SQLITE_OK;
}

}  // namespace

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Result<void> Statement::bind_text(int index, std::string_view text) {
    const int rc =
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
    return {};
}

Result<void> Statement::bind_blob(int index, std::string_view bytes) {
    // A zero-length blob needs a non-null pointer, or SQLite binds NULL.
    static const char empty = 0;
    const int rc = sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(),
                                       bytes.size(), SQLITE_STATIC);
    if (rc != SQLITE_OK)
        return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
    return {};
}

Result<void> Statement::bind_int(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK)
        return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::column_bytes(int index) const {
    const void* data = sqlite3_column_blob(stmt_, index);
    const int size = sqlite3_column_bytes(stmt_, index);
    if (data == nullptr)
        return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::int64_t Statement::column_int(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

std::int64_t Statement::changes() const {
    return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

std::int64_t Statement::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(sqlite3_db_handle(stmt_));
}

Blob::Blob(Blob&& other) noexcept : blob_(std::exchange(other.blob_, nullptr)) {}

Blob& Blob::operator=(Blob&& other) noexcept {
    if (this != &other) {
        sqlite3_blob_close(blob_);
        blob_ = std::exchange(other.blob_, nullptr);
    }
    return *this;
}

Blob::~Blob() {
    sqlite3_blob_close(blob_);
}

Result<void> Blob::write(std::string_view bytes, std::size_t offset) {
    const int rc = sqlite3_blob_write(blob_, bytes.data(), static_cast<int>(bytes.size()),
                                      static_cast<int>(offset));
    if (rc != SQLITE_OK)
        return std::unexpected(EngineError{rc, sqlite3_errstr(rc)});
    return {};
}

namespace {

// The path as a URI file name: every byte but the unreserved ones and "/"
// percent-encoded, so "?", "#" and "%" in a name stay part of it.
std::string file_uri(const std::filesystem::path& path) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path.native()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

}  // namespace

Result<Connection> Connection::open_with(const char* name, int flags) {
    configure_engine();
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(name, &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr);
    if (rc != SQLITE_OK) {
        EngineError error = error_of(db, rc);
        sqlite3_close(db);
        return std::unexpected(std::move(error));
    }
    sqlite3_extended_result_codes(db, 0);
    return Connection(db);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
    const std::string uri = file_uri(path) + "?mode=ro&immutable=1";
    return open_with(uri.c_str(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
    return open_with(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Connection::Connection(sqlite3* db)
    : db_(db), log_pages_(std::make_unique<int>(0)), checkpoint_pages_(kCheckpointPages) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      log_pages_(std::move(other.log_pages_)),
      log_(std::move(other.log_)),
      write_ahead_(other.write_ahead_),
      durability_(other.durability_),
      synchronous_known_(other.synchronous_known_),
      checkpoint_pages_(other.checkpoint_pages_),
      limited_to_(other.limited_to_),
      tables_(std::move(other.tables_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        log_pages_ = std::move(other.log_pages_);
        log_ = std::move(other.log_);
        write_ahead_ = other.write_ahead_;
        durability_ = other.durability_;
        synchronous_known_ = other.synchronous_known_;
        checkpoint_pages_ = other.checkpoint_pages_;
        limited_to_ = other.limited_to_;
        tables_ = std::move(other.tables_);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

// Statements are all finalised by their owners first, so close succeeds.
// Leaving the log's mode copies every logged page back, syncs the database
// and removes the log, so the file is whole on its own; should that fail,
// closing still copies the log back, and the next open replays whatever
// log is left.
void Connection::close() noexcept {
    if (db_ != nullptr && write_ahead_)
        sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
    log_.reset();
}

Result<void> Connection::finish() {
    if (db_ == nullptr || !write_ahead_)
        return {};
    const int rc =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return std::unexpected(error(rc));
    auto mode = prepare("PRAGMA journal_mode=DELETE");
    if (!mode)
        return std::unexpected(mode.error());
    auto row = mode->step();
    if (!row)
        return std::unexpected(row.error());
    if (!*row || mode->column_bytes(0) != "delete")
        return std::unexpected(EngineError{SQLITE_IOERR, "the log could not be copied back"});
    write_ahead_ = false;
    log_.reset();
    return {};
}

void Connection::copy_log_back_at(int pages) {
    checkpoint_pages_ = std::min(pages, kCheckpointPages);
}

void Connection::keep_log_on_close() noexcept {
    if (db_ == nullptr || !write_ahead_)
        return;
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    write_ahead_ = false;
}

Result<void> Connection::use_write_ahead_log() {
    if (auto set = exec("PRAGMA journal_mode=WAL"); !set)
        return set;
    write_ahead_ = true;
    // The hook takes the place of the engine's automatic checkpoint. It is
    // set here, after every pragma: "wal_autocheckpoint" installs a hook of
    // its own (or none), which would silently drop this one.
    sqlite3_wal_hook(db_, note_log_pages, log_pages_.get());
    return {};
}

EngineError Connection::error(int code) const {
    return error_of(db_, code);
}

Result<void> Connection::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return std::unexpected(error(rc));
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        return std::unexpected(error(rc));
    return Statement(stmt);
}

Result<Blob> Connection::open_blob(const std::string& table, const char* column,
                                   std::int64_t rowid) {
    sqlite3_blob* blob = nullptr;
    const int rc = sqlite3_blob_open(db_, "main", table.c_str(), column, rowid, 1, &blob);
    if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return std::unexpected(error(rc));
    }
    return Blob(blob);
}

Result<void> Connection::begin_write(Durability durability, bool exclusive) {
    // The level of a transaction is the connection's synchronous setting when
    // it commits; it can only change between transactions.
    if (!synchronous_known_ || durability != durability_) {
        // With the log, NORMAL syncs only at checkpoints (a commit may be
        // lost, the file never damaged) and FULL syncs the log at every
        // commit, and with it every commit before.
        if (auto set = exec(durability == Durability::Eventual ? "PRAGMA synchronous=NORMAL"
                                                               : "PRAGMA synchronous=FULL");
            !set)
            return set;
        durability_ = durability;
        synchronous_known_ = true;
    }
    return exec(exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
}

Result<void> Connection::begin_read() {
    return exec("BEGIN DEFERRED");
}

Result<void> Connection::commit_write() {
    // Rewriting the header's user version with its own value dirties page 1,
    // so every commit appends the header page to the log: a log then always
    // shows which database wrote it (its identity is in that page), and a
    // transaction that changed nothing still appends to the log, so one at
    // Immediate syncs it, and with it every page earlier commits at
    // eventual durability left in the system's cache.
    auto version = user_version();
    if (!version)
        return std::unexpected(version.error());
    if (auto touched = set_user_version(*version); !touched)
        return touched;
    if (auto committed = exec("COMMIT"); !committed)
        return committed;
    // The commit stands whatever the checkpoint gives: one that fails leaves
    // the pages in the log, and the next commit tries again.
    if (*log_pages_ >= checkpoint_pages_)
        (void)copy_log_back(LogAfterCopy::Kept);
    else if (durability_ == Durability::Eventual && *log_pages_ > 0)
        start_log_writeback();
    return {};
}

// A commit at eventual durability leaves its pages in the system's cache,
// and the next copy back syncs the log before it copies: without a start
// made here, that sync waited for the whole bound's worth of pages at once
// (four tenths of a second for 256 MiB), where written while the next
// chunks are made, little is left for it. This changes nothing of what is
// durable when: only the syncs the engine makes promise that.
void Connection::start_log_writeback() noexcept {
    if (!write_ahead_)
        return;
    if (!log_.valid())
        log_ = open_for_writeback(sqlite3_filename_wal(sqlite3_db_filename(db_, "main")));
    if (log_.valid())
        (void)::sync_file_range(log_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Result<void> Connection::copy_log_back() {
    return copy_log_back(LogAfterCopy::Cut);
}

// With the file held exclusively no reader holds a page back, so the copy
// takes every logged page and the next commit writes the log from its start
// again. Kept, the log's blocks take those pages: cutting the log to nothing
// after each copy in a long write freed them (a third of a second for 256
// MiB) only for the next commits to allocate them again. The size limit
// frees what one large transaction grew the log by past its bound.
Result<void> Connection::copy_log_back(LogAfterCopy after) {
    if (!write_ahead_ || *log_pages_ == 0)
        return {};
    if (limited_to_ != checkpoint_pages_) {
        if (auto limited = limit_log_size(); !limited)
            return limited;
    }
    const int mode =
        after == LogAfterCopy::Kept ? SQLITE_CHECKPOINT_PASSIVE : SQLITE_CHECKPOINT_TRUNCATE;
    const int rc = with_writeback(sqlite3_db_filename(db_, "main"), [&] {
        return sqlite3_wal_checkpoint_v2(db_, nullptr, mode, nullptr, nullptr);
    });
    if (rc != SQLITE_OK)
        return std::unexpected(error(rc));
    *log_pages_ = 0;
    return {};
}

// The log's bound in bytes: its header, then each page with its frame's.
Result<void> Connection::limit_log_size() {
    auto page_size = pragma_number("PRAGMA page_size");
    if (!page_size)
        return std::unexpected(page_size.error());
    const std::string limit =
        "PRAGMA journal_size_limit=" + std::to_string(32 + checkpoint_pages_ * (*page_size + 24));
    if (auto set = exec(limit.c_str()); !set)
        return set;
    limited_to_ = checkpoint_pages_;
    return {};
}

Result<std::int64_t> Connection::pragma_number(const char* sql) {
    auto pragma = prepare(sql);
    if (!pragma)
        return std::unexpected(pragma.error());
    auto row = pragma->step();
    if (!row)
        return std::unexpected(row.error());
    return *row ? pragma->column_int(0) : 0;
}

Result<std::uint32_t> Connection::user_version() {
    auto version = pragma_number("PRAGMA user_version");
    if (!version)
        return std::unexpected(version.error());
    // The field is 32 bits; the engine shows it signed.
    return static_cast<std::uint32_t>(*version);
}

Result<void> Connection::set_user_version(std::uint32_t version) {
    const std::string set =
        "PRAGMA user_version=" + std::to_string(static_cast<std::int32_t>(version));
    return exec(set.c_str());
}

Result<void> Connection::commit_read() {
    return exec("COMMIT");
}

void Connection::rollback() noexcept {
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Connection::read_table_definitions() {
    auto select = prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'table'");
    if (!select)
        return std::unexpected(select.error());
    tables_.clear();
    while (true) {
        auto row = select->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return {};
        tables_.emplace_back(select->column_bytes(0), select->column_bytes(1));
    }
}

void Connection::remember_table(std::string_view name, std::string_view definition) {
    tables_.emplace_back(name, definition);
}

std::string_view Connection::table_definition(std::string_view name) const {
    for (const auto& [table, definition] : tables_)
        if (table == name)
            return definition;
    return {};
}

Result<Transaction> Transaction::write(Connection& db, Durability durability) {
    if (auto begun = db.begin_write(durability); !begun)
        return std::unexpected(begun.error());
    return Transaction(db, true);
}

Result<Transaction> Transaction::read(Connection& db) {
    if (auto begun = db.begin_read(); !begun)
        return std::unexpected(begun.error());
    return Transaction(db, false);
}

Transaction::Transaction(Transaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), write_(other.write_) {}

Transaction::~Transaction() {
    if (db_ != nullptr)
        db_->rollback();
}

Result<void> Transaction::commit() {
    Connection* db = std::exchange(db_, nullptr);
    auto done = write_ ? db->commit_write() : db->commit_read();
    if (!done)
        db->rollback();
    return done;
}

}  // namespace zorvin::store::sqlite

// Opening a store: the lock phase (flock on the lock file), the database
// phase (SQLite connection held exclusively), then the tables.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/store/log_owner.hpp"
#include "graph/store/open_wait.hpp"
#include "graph/store/rows.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::store {
namespace {

constexpr std::string_view kLockSuffix = ".zorvin.lock";
constexpr std::string_view kLockBusyEvent = "graph database busy; queued for exclusive access";
constexpr std::string_view kHandleBusyEvent =
    "graph database busy (SQLite handle held); queued for exclusive access";

bool is_lock_contention(int err) {
    return err == EWOULDBLOCK || err == EAGAIN || err == EINTR;
}

// Another handle holds the file: SQLite's own lock (another process) or the
// registry's refusal (this process), whatever the letter case of its text.
bool is_handle_contention(const sqlite::EngineError& error) {
    if (error.code == SQLITE_BUSY || error.code == SQLITE_LOCKED)
        return true;
    const std::string lower = text::ascii_lower(error.text);
    return lower.find("already open") != std::string::npos ||
           lower.find("cannot acquire lock") != std::string::npos;
}

std::expected<detail::LockFile, StoreError> open_lock_file(const std::filesystem::path& lock_path) {
    // 0666 before the umask: any user who may open the database may queue.
    zorvin::detail::UniqueFd fd(zorvin::detail::retry_on_eintr(
        [&] { return ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); }));
    if (!fd.valid())
        return std::unexpected(
            StoreError::lock_file(paths::display(lock_path) + ": " + os_error::describe(errno)));
    return detail::LockFile{std::move(fd)};
}

// One attempt of the database phase: connect, claim the file, hold it
// exclusively, and leave the transaction that creates the tables open.
sqlite::Result<detail::Database> connect(const std::filesystem::path& path) {
    auto connection = sqlite::Connection::open(path);
    if (!connection)
        return std::unexpected(connection.error());
    auto claim = OpenFileClaim::claim(path);
    if (!claim)
        return std::unexpected(claim.error());
    // Claimed, the file has no other handle here: its log and journal are
    // judged before the engine first reads the file (opening reads nothing).
    if (auto kept = remove_foreign_logs(path); !kept)
        return std::unexpected(kept.error());
    // From here a failure closes the connection before giving up the claim.
    detail::Database db{std::move(*claim), std::move(*connection), path};
    // Exclusive locking keeps SQLite's file lock from the first transaction
    // until the connection closes, so a handle of another process is
    // refused, and the write-ahead log keeps its index in the process's
    // memory (no shared-memory file). Commits append to the log instead of
    // copying each page twice; the connection runs the checkpoints itself
    // and leaves the database one file when it closes. Keys are
    // random ids, so a chunk of writes lands on pages all over a table's key
    // index; with SQLite's default 2 MiB cache those pages were spilled and
    // read back again and again within one transaction. 32 MiB holds them.
    // A new database gets 8 KiB pages: a key index then has half as many
    // leaves, so a chunk of random keys dirties, journals and writes fewer
    // pages (a file made with other pages keeps its own size). The first
    // 64 MiB of the file are read through a memory map: a page the cache
    // lost is then found in place instead of copied in by a read call
    // (those reads were a tenth of a large batch's time). The map is
    // read-only; its size bounds what it adds to the resident memory (a
    // larger map was little faster and grew a scan's peak by its size).
    for (const char* pragma : {"PRAGMA page_size=8192", "PRAGMA locking_mode=EXCLUSIVE",
                               "PRAGMA cache_size=-32768", "PRAGMA mmap_size=67108864"})
        if (auto set = db.connection.exec(pragma); !set)
            return std::unexpected(set.error());
    if (auto set = db.connection.use_write_ahead_log(); !set)
        return std::unexpected(set.error());
    if (auto begun = db.connection.begin_write(sqlite::Durability::Immediate, /*exclusive=*/true);
        !begun)
        return std::unexpected(begun.error());
    return db;
}

// Runs fixed statements in the open creating transaction, dropping it on
// the first failure.
std::expected<void, StoreError> run_or_roll_back(sqlite::Connection& connection,
                                                 const std::vector<std::string>& statements) {
    for (const std::string& sql : statements)
        if (auto done = connection.exec(sql.c_str()); !done) {
            connection.rollback();
            return std::unexpected(database_error(done.error()));
        }
    return {};
}

// The layout a new table gets (rows.hpp). Tables written in chunks of
// random keys take the compact layout: a chunk then dirties the pages of a
// small index instead of a text one. Edges and the checkpoint keep their key
// as the table's key: their writers put them in key order across the whole
// batch (the temporal groups' chain edges, the checkpoint in walk order), so
// each chunk lands on a few neighbouring pages of the key index, where the
// hashes of the same keys would scatter it over the whole hash index (the
// temporal stage wrote 1.1 GB instead of 140 MB for 200,000 files).
Layout layout_for_new(std::string_view table) {
    for (std::string_view compact :
         {table::kFileNodes, table::kHashIndex, table::kDirNodes, table::kClusters})
        if (table == compact)
            return Layout::Compact;
    return Layout::Keyed;
}

// A database gets its identity from the first store that opens it (one
// written before identities gets it now), so its log can be told from
// another database's (log_owner.hpp).
sqlite::Result<void> give_identity(sqlite::Connection& connection) {
    auto identity = connection.user_version();
    if (!identity)
        return std::unexpected(identity.error());
    if (*identity != kNoIdentity)
        return {};
    return connection.set_user_version(new_identity());
}

std::expected<void, StoreError> create_tables(sqlite::Connection& connection) {
    // The definitions are read once here; every operation picks its
    // statements by them. A missing table is made in its layout; a table
    // made by an earlier version keeps its own layout and its rows.
    if (auto read = connection.read_table_definitions(); !read) {
        connection.rollback();
        return std::unexpected(database_error(read.error()));
    }
    for (std::string_view name : table::kAll) {
        if (!connection.table_definition(name).empty())
            continue;
        const std::vector<std::string> statements = create_table_sql(name, layout_for_new(name));
        ZORVIN_TRY_VOID(run_or_roll_back(connection, statements));
        connection.remember_table(name, statements.front());
    }
    // A writer killed while a batch filled a compact table without its
    // key_hash index left the index out: it is made again before any read.
    for (std::string_view name : table::kAll)
        if (layout_of(connection, name) == Layout::Compact)
            ZORVIN_TRY_VOID(run_or_roll_back(connection, {key_hash_index_sql(name)}));
    if (auto given = give_identity(connection); !given) {
        connection.rollback();
        return std::unexpected(database_error(given.error()));
    }
    if (auto committed = connection.commit_write(); !committed) {
        connection.rollback();
        return std::unexpected(database_error(committed.error()));
    }
    return {};
}

// Waits for the flock of an open lock file (none there: nothing to wait for).
std::expected<void, StoreError> flock_lock(const detail::LockFile& lock,
                                           const std::filesystem::path& path, OpenWait& wait) {
    if (!lock.fd.valid())
        return {};
    while (::flock(lock.fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (!is_lock_contention(err))
            return std::unexpected(
                StoreError::lock_file(paths::display(path) + ": " + os_error::describe(err)));
        ZORVIN_TRY_VOID(wait.after_contention(kLockBusyEvent));
    }
    return {};
}

// Whether the lock file held is still the one at its name: a lock file
// removed while this open waited for it (GraphStore::remove_lock_file)
// locks nothing any more.
bool still_named(const detail::LockFile& lock, const std::filesystem::path& lock_path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(lock.fd.get(), &held) == 0 && ::lstat(lock_path.c_str(), &named) == 0 &&
           fsops::same_file(held, named);
}

// The lock file at `lock_path`, opened by `open_lock` and held: opened again
// while the one locked was removed from its name meanwhile.
template <typename OpenLock>
std::expected<detail::LockFile, StoreError> take_lock(const std::filesystem::path& lock_path,
                                                      OpenLock open_lock,
                                                      const std::filesystem::path& path,
                                                      OpenWait& wait) {
    while (true) {
        detail::LockFile lock = ZORVIN_TRY(open_lock(lock_path));
        ZORVIN_TRY_VOID(flock_lock(lock, path, wait));
        if (!lock.fd.valid() || still_named(lock, lock_path))
            return lock;
    }
}

// The lock file of a database that is only read: taken when it is there,
// never made.
std::expected<detail::LockFile, StoreError> existing_lock_file(
    const std::filesystem::path& lock_path) {
    zorvin::detail::UniqueFd fd(zorvin::detail::retry_on_eintr(
        [&] { return ::open(lock_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd.valid() && errno != ENOENT)
        return std::unexpected(
            StoreError::lock_file(paths::display(lock_path) + ": " + os_error::describe(errno)));
    return detail::LockFile{std::move(fd)};
}

// A log or rollback journal beside the database: a writer stopped before it
// closed, whose commits only the engine's replay brings in.
bool has_log_beside(const std::filesystem::path& path) {
    return fsops::exists_no_follow(path.native() + "-wal") ||
           fsops::exists_no_follow(path.native() + "-journal");
}

// One attempt of the reading open: connect read-only, claim the file, and
// find the store's tables.
std::expected<detail::Database, StoreError> connect_for_reading(const std::filesystem::path& path,
                                                                bool& contended) {
    contended = false;
    const auto refuse = [&](const sqlite::EngineError& error) {
        contended = is_handle_contention(error);
        return std::unexpected(database_error(error));
    };
    auto connection = sqlite::Connection::open_read_only(path);
    if (!connection)
        return refuse(connection.error());
    auto claim = OpenFileClaim::claim(path);
    if (!claim)
        return refuse(claim.error());
    detail::Database db{std::move(*claim), std::move(*connection), path};
    if (auto read = db.connection.read_table_definitions(); !read) {
        if (read.error().code == SQLITE_NOTADB || read.error().code == SQLITE_CORRUPT)
            return std::unexpected(StoreError::not_scan_database(paths::display(path)));
        return refuse(read.error());
    }
    for (std::string_view name : table::kAll)
        if (db.connection.table_definition(name).empty())
            return std::unexpected(StoreError::not_scan_database(paths::display(path)));
    for (const char* pragma : {"PRAGMA cache_size=-32768", "PRAGMA mmap_size=67108864"})
        if (auto set = db.connection.exec(pragma); !set)
            return refuse(set.error());
    return db;
}

}  // namespace

std::expected<GraphStore, StoreError> GraphStore::open(const std::filesystem::path& path) {
    return open_with_timeout(path, std::chrono::minutes(30));
}

std::expected<GraphStore, StoreError> GraphStore::open_with_timeout(
    const std::filesystem::path& path, Clock::duration timeout) {
    return open_with_waiter(path, timeout, [](LockWaitStatus) {});
}

std::expected<GraphStore, StoreError> GraphStore::open_with_waiter(
    const std::filesystem::path& path, Clock::duration timeout, Waiter waiter,
    const WaitClock& clock) {
    OpenWait wait(path, timeout, waiter, clock);
    const std::filesystem::path lock_path = path.native() + std::string(kLockSuffix);
    detail::LockFile lock = ZORVIN_TRY(take_lock(lock_path, open_lock_file, path, wait));

    wait.restart_backoff();
    while (true) {
        auto db = connect(path);
        if (db) {
            ZORVIN_TRY_VOID(create_tables(db->connection));
            return GraphStore(std::make_unique<detail::LockFile>(std::move(lock)),
                              std::make_unique<detail::Database>(std::move(*db)));
        }
        if (!is_handle_contention(db.error()))
            return std::unexpected(database_error(db.error()));
        ZORVIN_TRY_VOID(wait.after_contention(kHandleBusyEvent));
    }
}

std::expected<GraphStore, StoreError> GraphStore::open_for_reading(
    const std::filesystem::path& path, Clock::duration timeout) {
    {
        // The wait keeps references to its waiter and clock: both must
        // outlive it.
        const Waiter no_waiter = [](LockWaitStatus) {};
        const WaitClock clock{};
        OpenWait wait(path, timeout, no_waiter, clock);
        detail::LockFile lock = ZORVIN_TRY(
            take_lock(path.native() + std::string(kLockSuffix), existing_lock_file, path, wait));
        wait.restart_backoff();
        std::optional<detail::Database> db;
        while (!db) {
            bool contended = false;
            auto attempt = connect_for_reading(path, contended);
            if (attempt) {
                db.emplace(std::move(*attempt));
            } else if (!contended) {
                return std::unexpected(attempt.error());
            } else {
                ZORVIN_TRY_VOID(wait.after_contention(kHandleBusyEvent));
            }
        }
        if (!has_log_beside(path))
            return GraphStore(std::make_unique<detail::LockFile>(std::move(lock)),
                              std::make_unique<detail::Database>(std::move(*db)));
    }
    // A scan database its writer left with a log: the usual open replays it.
    return open_with_timeout(path, timeout);
}

bool is_scan_database(const std::filesystem::path& path) {
    bool contended = false;
    return connect_for_reading(path, contended).has_value();
}

namespace {

// A store whose file was replaced at its path (a new scan put in its place)
// must not remove the log that now lies beside that path.
void keep_log_if_replaced(detail::Database& db) {
    if (!db.claim.is_file_at(db.path))
        db.connection.keep_log_on_close();
}

}  // namespace

bool GraphStore::holds_file_at(const std::filesystem::path& path) const {
    return db_ && db_->claim.is_file_at(path);
}

void GraphStore::copy_log_back_at(std::uint32_t pages) {
    if (db_)
        db_->connection.copy_log_back_at(
            static_cast<int>(std::min<std::uint32_t>(pages, INT32_MAX)));
}

std::expected<void, StoreError> GraphStore::copy_log_back() {
    if (!db_)
        return {};
    if (auto copied = db_->connection.copy_log_back(); !copied)
        return std::unexpected(database_error(copied.error()));
    return {};
}

std::expected<void, StoreError> GraphStore::close(GraphStore store) {
    std::expected<void, StoreError> finished;
    if (store.db_) {
        keep_log_if_replaced(*store.db_);
        if (auto done = store.db_->connection.finish(); !done)
            finished = std::unexpected(database_error(done.error()));
    }
    return finished;
}

void GraphStore::remove_lock_file(const std::filesystem::path& path) {
    const std::filesystem::path lock_path = path.native() + std::string(kLockSuffix);
    const zorvin::detail::UniqueFd fd(zorvin::detail::retry_on_eintr(
        [&] { return ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    struct stat held {};
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &held) != 0 ||
        !S_ISREG(held.st_mode))
        return;
    // Removed while held: whoever opened it meanwhile sees it go once it
    // holds it, and opens the name again.
    (void)fsops::remove_if_same(lock_path, held, fsops::FolderLinks::Follow);
}

GraphStore::GraphStore(std::unique_ptr<detail::LockFile> lock, std::unique_ptr<detail::Database> db)
    : lock_(std::move(lock)), db_(std::move(db)) {}

GraphStore::GraphStore(GraphStore&&) noexcept = default;
GraphStore& GraphStore::operator=(GraphStore&&) noexcept = default;

// The lock goes first, then the database: the next opener may meet the
// closing connection and waits for it in its database phase.
GraphStore::~GraphStore() {
    if (db_)
        keep_log_if_replaced(*db_);
    lock_.reset();
    db_.reset();
}

}  // namespace zorvin::store

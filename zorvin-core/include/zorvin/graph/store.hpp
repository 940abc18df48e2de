// The scan database: one SQLite file per scan at a path the caller chooses,
// holding the file graph (zorvin/graph/graph.hpp), the user's review decisions and
// the scan checkpoint, each row a text key and a compact JSON value.
//
// A GraphStore is an open database plus an exclusive flock on the lock file
// beside it (database path + ".zorvin.lock"), so at most one GraphStore holds
// a database at a time, across processes and within one process. Opening
// waits with a growing back-off until the holder lets go or the wait bound
// passes. Dropping the store is the only release: it gives back the lock,
// then closes the database.
//
// A GraphStore is used by one thread at a time; it has no lock of its own. Every operation runs in
// its own transactions and returns its value or a StoreError.
//
// Files beside the database: the lock file, made when missing (mode 0666
// less the umask, so any user who may open the database may queue for it)
// and never truncated or removed; and, while the store is open, SQLite's
// write-ahead log (path + "-wal"; no "-shm" file), copied back after a commit
// that leaves 32,768 pages in it (256 MiB at a new database's 8 KiB pages)
// and on close, which leaves the database one file in the rollback journal's
// mode. A database whose tables have another layout this store reads
// (src/graph/store/rows.hpp) is used as it is.
//
// Durability: a writer returns with its work on stable storage. Within a
// file-node batch the chunks commit without waiting for the disk, so a power
// loss may lose chunks of a batch still running, never damage the file. A
// process killed while writing leaves whole chunks and every earlier commit;
// the next open replays the log.
//
// Process-wide: the registry of files open in a GraphStore, by device and
// inode, so a second path (a hard link) to an open file waits like any other
// opener; and the engine's one-time setup before its first connection
// (allocation statistics off). Each store keeps up to 32 MiB of page cache
// and maps the first 64 MiB of its file read-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/graph/user_decision.hpp"

namespace zorvin::store {

// Why a store operation failed. message() gives the text the user sees.
class StoreError {
  public:
    enum class Kind {
        Database,
        Serialization,
        NotFound,
        Cancelled,
        Busy,
        LockFile,
        NotScanDatabase
    };

    // "SQLite: " + the engine's own message.
    static StoreError database(std::string text);
    // "serialization: " + the JSON reader's or writer's message.
    static StoreError serialization(std::string text);
    static StoreError serialization(const record::Error& error);
    // "not found: " + text; no operation of the store gives it.
    static StoreError not_found(std::string text);
    // "cancelled".
    static StoreError cancelled();
    // "graph database busy: another Zorvin process holds exclusive access to
    // {path}; queued wait timed out after {waited_ms}ms".
    static StoreError busy(std::string path, std::uint64_t waited_ms);
    // "lock file: " + text.
    static StoreError lock_file(std::string text);
    // "not a scan database: {path}": a file that is no database, or one
    // without the store's tables.
    static StoreError not_scan_database(std::string path);

    // The same error, naming the stored row it is about (a value that did
    // not read). The message does not change.
    StoreError at_row(std::string_view table, std::string_view key) &&;

    Kind kind() const { return kind_; }
    // The carried text (for Busy: the path); empty for Cancelled.
    const std::string& text() const { return text_; }
    std::uint64_t waited_ms() const { return waited_ms_; }
    // The table and key given by at_row, else empty.
    const std::string& table() const { return table_; }
    const std::string& key() const { return key_; }
    std::string message() const;

    friend bool operator==(const StoreError&, const StoreError&) = default;

  private:
    StoreError(Kind kind, std::string text, std::uint64_t waited_ms = 0)
        : kind_(kind), text_(std::move(text)), waited_ms_(waited_ms) {}

    Kind kind_;
    std::string text_;
    std::uint64_t waited_ms_;
    std::string table_;
    std::string key_;
};

using Clock = std::chrono::steady_clock;

// The Busy error of an open that began at `started` (monotonic clock): the
// path's display text (invalid UTF-8 shown as U+FFFD) and the whole
// milliseconds since then.
StoreError busy_error(const std::filesystem::path& path, Clock::time_point started);

// What the waiter of an open is told each time the open has to wait.
struct LockWaitStatus {
    std::filesystem::path path;          // the database path, not the lock path
    Clock::duration waited;              // since the open began
    std::chrono::milliseconds retry_in;  // the back-off about to be slept
};

using Waiter = std::function<void(LockWaitStatus)>;

// The clock an open measures its wait with and the sleep it waits in; tests
// pass their own so the back-off sequence runs without real time passing.
struct WaitClock {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(Clock::duration)> sleep;  // empty: std::this_thread::sleep_for
};

// The four row counts of a store.
struct StoreStats {
    std::uint64_t file_nodes = 0;
    std::uint64_t dir_nodes = 0;
    std::uint64_t clusters = 0;
    std::uint64_t edges = 0;

    friend bool operator==(const StoreStats&, const StoreStats&) = default;
};

// The checkpoint of the last scan of one root: which root, when, how many
// entries were given.
struct CheckpointMeta {
    std::string root;
    std::string created_at;  // RFC 3339 in UTC with "+00:00"
    std::uint64_t file_count = 0;

    friend bool operator==(const CheckpointMeta&, const CheckpointMeta&) = default;
};

// One remembered file: its size, modification time and content hash.
struct CheckpointEntry {
    std::string relative_path;
    std::int64_t mtime_secs = 0;
    std::uint32_t mtime_nanos = 0;
    std::uint64_t size = 0;
    std::string blake3_hash;
    bool blake3_is_sampled = false;

    friend bool operator==(const CheckpointEntry&, const CheckpointEntry&) = default;
};

// Decodes one stored value (exactly one JSON document) into its record;
// failures become Serialization.
template <class T>
std::expected<T, StoreError> de(std::string_view bytes) {
    auto value = record::from_json<T>(bytes);
    if (!value)
        return std::unexpected(StoreError::serialization(value.error()));
    return std::move(*value);
}

// The entries of a checkpoint being saved, made on demand so the caller need
// not hold them all at once. Both functions are called from the pool's
// threads, several at a time: they may only read what they share.
struct CheckpointSource {
    std::size_t count = 0;
    // Entry i's relative path; valid for the whole save.
    std::function<std::string_view(std::size_t i)> relative_path;
    // Entry i, filled into `scratch` (or found where it already lies); valid
    // until the next call with that scratch.
    std::function<const CheckpointEntry&(std::size_t i, CheckpointEntry& scratch)> entry;
};

// One row of the review queue table: a text key and a value only the review
// module reads.
struct ReviewRow {
    std::string key;
    std::string value;

    friend bool operator==(const ReviewRow&, const ReviewRow&) = default;
};

// What GraphStore::apply_review_change writes, in this order, in one
// transaction.
struct ReviewChange {
    bool replace_all = false;         // every review row is removed first
    std::vector<std::string> remove;  // review rows by key (a missing key is no error)
    std::vector<ReviewRow> put;       // replacing a row with the same key
    std::vector<review::UserDecision> put_decisions;  // replacing one of the same review id
    std::vector<std::string> remove_decisions;        // by review id
};

// Clusters made on demand for a caller that holds their members' ids
// elsewhere: each cluster without its members, then the members' ids one by
// one. Called on the calling thread.
struct ClusterSource {
    std::size_t count = 0;
    // Cluster i with `members` left empty; called once for each cluster.
    std::function<graph::ClusterNode(std::size_t i)> cluster;
    std::function<std::size_t(std::size_t i)> member_count;
    // The id of member k of cluster i; valid until the next call.
    std::function<std::string_view(std::size_t i, std::size_t k)> member;
};

// Whether the file at `path` is a scan database: a database holding the
// store's tables, read read-only, with nothing made beside it and no lock
// waited for. False for anything else, or when it cannot be read.
bool is_scan_database(const std::filesystem::path& path);

namespace detail {
struct LockFile;  // the locked lock-file handle (src/store)
struct Database;  // the open connection (src/store)
}  // namespace detail

class GraphStore {
  public:
    // open_with_timeout(path, 30 minutes).
    static std::expected<GraphStore, StoreError> open(const std::filesystem::path& path);
    // open_with_waiter with a waiter that ignores every status.
    static std::expected<GraphStore, StoreError> open_with_timeout(
        const std::filesystem::path& path, Clock::duration timeout);
    // Opens or creates the database at `path` and ensures its nine tables,
    // waiting at most `timeout` for the lock and for another handle of the
    // file to close. Contention is the lock held elsewhere (flock gives
    // EWOULDBLOCK, EAGAIN or EINTR) and then another handle of the file
    // (SQLITE_BUSY or SQLITE_LOCKED from another process, the registry's
    // refusal within this one). Each phase backs off 50, 100, 200, 400, 800,
    // then 1000 ms, under one deadline for both; before every sleep an Info
    // event goes to the diagnostic sink (target "zorvin_core::store"), then
    // `waiter` (may be empty) is called on this thread. A `timeout` too large
    // to add to the clock waits without bound; a negative one counts as zero
    // (one attempt). `clock` measures the wait and sleeps.
    // Failures: LockFile (lock file not openable, or locking failed for a
    // reason other than contention), Busy (the wait bound passed), Database
    // (the file cannot be opened as a database or its tables not created; the
    // file is never repaired, replaced or deleted). On failure nothing stays
    // held.
    static std::expected<GraphStore, StoreError> open_with_waiter(const std::filesystem::path& path,
                                                                  Clock::duration timeout,
                                                                  Waiter waiter,
                                                                  const WaitClock& clock = {});

    // Opens the existing scan database at `path` to read it, changing
    // nothing and making nothing beside it: the engine reads the file
    // read-only, and the lock file is waited for when it is there (a writer
    // makes it before it opens the file), never made. A file that is not a
    // database, or lacks any of the store's tables, is NotScanDatabase. A
    // database with a log or rollback journal beside it (its writer was
    // stopped before it closed) is opened as `open_with_timeout` opens it,
    // so what that writer committed is read. Writers of a store opened so
    // fail with the engine's read-only error.
    static std::expected<GraphStore, StoreError> open_for_reading(
        const std::filesystem::path& path, Clock::duration timeout = std::chrono::minutes(30));

    // Removes the lock file beside the database at `path` (a staged
    // database that was moved on, say) when no store holds it: it is taken
    // without waiting and removed, while held, by its identity. An opener
    // that opened the old file finds, once it holds it, that the name no
    // longer names it, and opens the lock file again; so no two stores ever
    // hold one database. Nothing happens when there is none or it is held;
    // a removal that fails leaves only an empty file.
    static void remove_lock_file(const std::filesystem::path& path);

    // Closes the store, reporting what dropping it would not: the log copied
    // back into the database and the file flushed, so the database is whole
    // on its own. On failure (a full disk, a failed flush) the database is
    // not known to be whole; the store is closed either way. A store whose
    // file is no longer at the path it was opened with (another file was
    // put there, as a new scan's database is) leaves whatever log is beside
    // that path alone, closed or dropped: it belongs to the other file.
    static std::expected<void, StoreError> close(GraphStore store);

    // Whether the file now at `path` (links followed) is the file this
    // store holds: false once another file was put in its place or it was
    // removed.
    bool holds_file_at(const std::filesystem::path& path) const;

    // Copies the log back once a commit leaves `pages` pages in it instead
    // of 32,768: for a store kept open for many small commits, whose copy
    // then never holds up one of them for long.
    void copy_log_back_at(std::uint32_t pages);
    // Copies the log back into the database now (nothing when it is empty),
    // so no later commit waits for that copy. The commits were durable
    // before; this changes none of them.
    std::expected<void, StoreError> copy_log_back();

    // A moved-from store may only be destroyed or assigned to.
    GraphStore(GraphStore&&) noexcept;
    GraphStore& operator=(GraphStore&&) noexcept;
    GraphStore(const GraphStore&) = delete;
    GraphStore& operator=(const GraphStore&) = delete;
    ~GraphStore();

    // Writers. Records go in chunks, each chunk one transaction (all or
    // nothing); chunks committed before a failure stay. An empty list does
    // nothing at all.

    // 5000 nodes per chunk at eventual durability, keeping `hash_index` (hash
    // -> node ids, each once, in the order first added) up to date: a hash's
    // row is written once per batch, with the last chunk that has the hash
    // (the ids of earlier chunks wait in memory), and a batch that stops
    // early, cancelled or failed, writes the rows of its committed chunks'
    // ids before it returns; a process killed inside a batch leaves the rows
    // of the hashes whose last chunk it did not commit absent. The batch is
    // durable when this returns, also when it stops early.
    // `cancelled` is asked on this thread before every chunk; true stops with
    // Cancelled. An id stays listed under a hash until clear_all, also after
    // its node is rewritten with another hash; the store only writes the
    // index, no call here reads it.
    // `written_again`, when given, names the nodes the caller means to write
    // again soon: each chunk lays their rows out beside one another, so the
    // second write touches a few pages instead of nearly every page of the
    // chunk. It is asked on the pool's threads, several at a time, and may
    // only read, and it gives one answer for nodes of one id; the rows and
    // what any call reads back are the same with or without it.
    std::expected<void, StoreError> put_file_nodes_batch_cancelable(
        std::span<const graph::FileNode> nodes, const std::function<bool()>& cancelled,
        const std::function<bool(const graph::FileNode&)>& written_again = {});
    std::expected<void, StoreError> put_file_nodes_batch(std::span<const graph::FileNode> nodes);
    // Puts nodes the store holds already in the order a batch rewrites them
    // fastest: each chunk then meets a narrow stretch of the table's key
    // index and of the rows the first write laid out. Stable, so of two
    // nodes with one id the later is still written last and wins.
    void order_for_rewrite(std::vector<graph::FileNode>& nodes) const;
    // The order order_for_rewrite gives `count` nodes whose ids `id_of`
    // names by place: for each place in that order, the place of the node
    // that goes there. For writing nodes kept elsewhere without moving them
    // all into one list first.
    std::vector<std::size_t> rewrite_order(
        std::size_t count, const std::function<std::string_view(std::size_t)>& id_of) const;
    // 1000 records per chunk; the last chunk's commit waits for stable
    // storage and makes the chunks before it durable too, so the batch is
    // durable when this returns.
    std::expected<void, StoreError> put_dir_nodes_batch(
        std::span<const graph::DirectoryNode> nodes);
    std::expected<void, StoreError> put_clusters_batch(
        std::span<const graph::ClusterNode> clusters);
    // The rows put_clusters_batch writes for the clusters of `source` with
    // their members, in the same chunks. A long row of a compact table is
    // sized first and then written into place piece by piece: neither its
    // members nor its text are held whole.
    std::expected<void, StoreError> put_clusters_from(const ClusterSource& source);
    // Keyed source:target:key_name(type); a later edge with the same key
    // replaces the earlier.
    std::expected<void, StoreError> put_edges_batch(std::span<const graph::Edge> edges);
    // Replaces an earlier decision for the same review id.
    std::expected<void, StoreError> put_user_decision(const review::UserDecision& decision);

    // The review queue table: rows the review module keeps between calls
    // (zorvin/planning/review.hpp), so that an answer need not rebuild every
    // finding. The rows hold what was built from the file nodes, clusters and
    // decisions, so every writer of those (the batches, put_user_decision,
    // clear_all) removes them all before it writes; only apply_review_change
    // writes decisions and review rows together.
    std::expected<std::optional<std::string>, StoreError> review_row(std::string_view key) const;
    // The values of `keys`, each or none, in their order, read with one
    // statement.
    std::expected<std::vector<std::optional<std::string>>, StoreError> review_rows(
        std::span<const std::string> keys) const;
    // Calls `visit` with the rows whose key begins with `prefix`, in key
    // order (bytes), until it returns false; the views are valid during the
    // call. Nothing is held but the row at hand.
    std::expected<void, StoreError> visit_review_rows(
        std::string_view prefix,
        const std::function<bool(std::string_view key, std::string_view value)>& visit) const;
    // The keys that begin with `prefix`, in key order, less the first
    // `skip` of them, at most `limit`: read from the key index alone (the
    // keys skipped are stepped over there, the values never read). With
    // `from_end`, in descending order, less the last `skip`.
    std::expected<std::vector<std::string>, StoreError> review_keys(std::string_view prefix,
                                                                    std::uint64_t skip,
                                                                    std::size_t limit,
                                                                    bool from_end = false) const;
    // One durable transaction: all of it or nothing. Its cost grows with
    // the rows it names, not with the rows the table holds.
    std::expected<void, StoreError> apply_review_change(const ReviewChange& change);
    // The stored decision for `review_id`, or none.
    std::expected<std::optional<review::UserDecision>, StoreError> user_decision(
        std::string_view review_id) const;
    // The same for each of `review_ids`, in their order, with one statement.
    std::expected<std::vector<std::optional<review::UserDecision>>, StoreError> user_decisions(
        std::span<const std::string> review_ids) const;

    // Listings: every row in ascending key order (bytes), or the first failure
    // (one undecodable row fails the whole listing with Serialization: the
    // first such row in key order). The database is read on the calling
    // thread; the values are decoded on the worker pool meanwhile.
    std::expected<std::vector<graph::FileNode>, StoreError> list_file_nodes() const;
    // The file nodes' rows read as briefs: the same rows in the same order; a
    // row fails only when a field a brief holds does not read.
    std::expected<std::vector<graph::FileBrief>, StoreError> list_file_briefs() const;
    std::expected<std::vector<graph::DirectoryNode>, StoreError> list_dir_nodes() const;
    std::expected<std::vector<graph::ClusterNode>, StoreError> list_clusters() const;
    // The clusters' rows read as briefs, as list_file_briefs reads the nodes'.
    std::expected<std::vector<graph::ClusterBrief>, StoreError> list_cluster_briefs() const;
    // Sorted by decided_at, then review_id.
    std::expected<std::vector<review::UserDecision>, StoreError> list_user_decisions() const;
    // The same rows read as briefs, in the same order; a row fails only when
    // a field a brief holds does not read.
    std::expected<std::vector<review::DecisionBrief>, StoreError> list_decision_briefs() const;

    std::expected<std::uint64_t, StoreError> file_node_count() const;
    std::expected<std::uint64_t, StoreError> cluster_count() const;
    std::expected<std::uint64_t, StoreError> edge_count() const;
    std::expected<StoreStats, StoreError> stats() const;

    // Empties the graph tables, the hash index, the decisions and the review
    // rows in one transaction; the checkpoint and the `volumes` table stay.
    std::expected<void, StoreError> clear_all();

    // Replaces the checkpoint, whatever its root, in one transaction. Of two
    // entries with one relative path the later wins; the meta's file_count
    // counts the entries given.
    std::expected<void, StoreError> save_scan_checkpoint(std::string_view root,
                                                         std::span<const CheckpointEntry> entries);
    // The same with the entries made on demand.
    std::expected<void, StoreError> save_scan_checkpoint_from(std::string_view root,
                                                              const CheckpointSource& entries);
    // The entries by relative path (bytes), or none when the database holds
    // no checkpoint for exactly this root (compared byte for byte). An
    // entry's relative_path is the one its row is keyed by. A stored row that
    // does not read fails with its Serialization error, naming that row
    // (table(), key()).
    std::expected<std::optional<std::vector<CheckpointEntry>>, StoreError> load_scan_checkpoint(
        std::string_view root) const;
    // Which root the checkpoint was last saved for, and when; none when the
    // database holds no checkpoint. The scan root of the scan that wrote it.
    std::expected<std::optional<CheckpointMeta>, StoreError> scan_checkpoint_meta() const;

  private:
    GraphStore(std::unique_ptr<detail::LockFile> lock, std::unique_ptr<detail::Database> db);

    // Released in this order when the store is dropped (see the destructor).
    std::unique_ptr<detail::LockFile> lock_;
    std::unique_ptr<detail::Database> db_;
};

}  // namespace zorvin::store

template <>
struct zorvin::record::Describe<zorvin::store::StoreStats> {
    using S = store::StoreStats;
    static constexpr std::string_view name = "StoreStats";
    static constexpr auto fields =
        std::make_tuple(field("file_nodes", &S::file_nodes), field("dir_nodes", &S::dir_nodes),
                        field("clusters", &S::clusters), field("edges", &S::edges));
};

template <>
struct zorvin::record::Describe<zorvin::store::CheckpointMeta> {
    using M = store::CheckpointMeta;
    static constexpr std::string_view name = "CheckpointMeta";
    static constexpr auto fields =
        std::make_tuple(field("root", &M::root), field("created_at", &M::created_at),
                        field("file_count", &M::file_count));
};

template <>
struct zorvin::record::Describe<zorvin::store::CheckpointEntry> {
    using E = store::CheckpointEntry;
    static constexpr std::string_view name = "CheckpointEntry";
    static constexpr auto fields = std::make_tuple(
        field("relative_path", &E::relative_path), field("mtime_secs", &E::mtime_secs),
        field("mtime_nanos", &E::mtime_nanos), field("size", &E::size),
        field("blake3_hash", &E::blake3_hash), field("blake3_is_sampled", &E::blake3_is_sampled));
};

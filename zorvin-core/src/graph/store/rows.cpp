#include "graph/store/rows.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>

#include "zorvin/base/blake3.hpp"

namespace zorvin::store {
namespace {

std::string sql_for(std::string_view before, std::string_view table, std::string_view after) {
    return std::string(before) + std::string(table) + std::string(after);
}

template <class R>
std::expected<void, StoreError> check(const R& result) {
    if (!result)
        return std::unexpected(database_error(result.error()));
    return {};
}

// Runs a statement whose parameters are a row's key (?1), its value (?2)
// and, in the compact layout, the key's hash (?3).
std::expected<void, StoreError> run_with_row(sqlite::Statement& stmt, std::string_view key,
                                             std::string_view value,
                                             std::optional<std::int64_t> hash) {
    stmt.reset();
    ZORVIN_TRY_VOID(check(stmt.bind_text(1, key)));
    ZORVIN_TRY_VOID(check(stmt.bind_blob(2, value)));
    if (hash)
        ZORVIN_TRY_VOID(check(stmt.bind_int(3, *hash)));
    ZORVIN_TRY(step(stmt));
    return {};
}

// Steps a lookup (?1 the key and, in the compact layout, ?2 its hash) to
// the key's row; true when there is one.
std::expected<bool, StoreError> find_row(sqlite::Statement& find, std::string_view key,
                                         std::optional<std::int64_t> hash) {
    find.reset();
    ZORVIN_TRY_VOID(check(find.bind_text(1, key)));
    if (hash)
        ZORVIN_TRY_VOID(check(find.bind_int(2, *hash)));
    return step(find);
}

// The hash a compact table's statements take, none for a keyed table.
std::optional<std::int64_t> hash_for(Layout layout, std::int64_t key_hash) {
    if (layout == Layout::Keyed)
        return std::nullopt;
    return key_hash;
}

// key_hash_of(key), for a compact table only: a keyed one never reads it.
std::int64_t hash_if_compact(Layout layout, std::string_view key) {
    return layout == Layout::Compact ? key_hash_of(key) : 0;
}

// Whether a compact table's statement `at(where)` finds the key's row:
// `where` is the key's hash or, with the rows a batch wrote, each rowid
// they have under that hash in turn (none: the batch wrote no such row).
template <class At>
std::expected<bool, StoreError> find_key_row(const WrittenRows* written, std::int64_t key_hash,
                                             const At& at) {
    if (written == nullptr)
        return at(key_hash);
    for (auto place = written->start(key_hash); auto rowid = written->next(key_hash, place);)
        if (ZORVIN_TRY(at(*rowid)))
            return true;
    return false;
}

// The clause of a compact table's statement that picks the key's row (?1 the
// key, ?n its hash or, with the batch's written rows, its rowid).
std::string where_key(const WrittenRows* written, std::string_view n) {
    return std::string(written ? " WHERE rowid = ?" : " WHERE key_hash = ?") + std::string(n) +
           " AND key = ?1";
}

// Rows inserted by one statement of RowWriter::put_all: past a few dozen a
// statement's own costs are spread thin, and its text stays short.
constexpr std::size_t kInsertRows = 64;
// How many rows ahead put_all asks for the written rows' slot of a key.
constexpr std::size_t kSlotsFetchedAhead = 8;

// The insert of `rows` rows of `row` (the placeholders of one row's columns)
// into `table`: a keyed table's replaces a row with the same key.
std::string insert_sql(std::string_view table, Layout layout, std::string_view row,
                       std::size_t rows) {
    std::string sql = layout == Layout::Keyed
                          ? sql_for("INSERT OR REPLACE INTO ", table, " (key, value) VALUES ")
                          : sql_for("INSERT INTO ", table, " (key, value, key_hash) VALUES ");
    for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0)
            sql += ", ";
        sql += row;
    }
    return sql;
}

// Compact tables have no index on the key: the keys are read with their
// rowids in table order and sorted (keys only, never the values), and the
// values fetched by rowid in that order.
std::expected<void, StoreError> for_each_compact_row(sqlite::Connection& db, std::string_view table,
                                                     const RowVisitor& visit) {
    KeyOrder order;
    std::vector<std::int64_t> rowids;
    {
        sqlite::Statement scan =
            ZORVIN_TRY(prepare(db, sql_for("SELECT key, rowid FROM ", table, "")));
        while (true) {
            const bool row = ZORVIN_TRY(step(scan));
            if (!row)
                break;
            order.add(scan.column_bytes(0));
            rowids.push_back(scan.column_int(1));
        }
    }
    sqlite::Statement fetch =
        ZORVIN_TRY(prepare(db, sql_for("SELECT value FROM ", table, " WHERE rowid = ?1")));
    for (const std::size_t number : order.sorted()) {
        fetch.reset();
        ZORVIN_TRY_VOID(check(fetch.bind_int(1, rowids[number])));
        // Inside the caller's transaction every row listed is still there.
        const bool found = ZORVIN_TRY(step(fetch));
        if (found)
            ZORVIN_TRY_VOID(visit(order.key(number), fetch.column_bytes(0)));
    }
    return {};
}

}  // namespace

std::expected<sqlite::Statement, StoreError> prepare(sqlite::Connection& db,
                                                     const std::string& sql) {
    auto stmt = db.prepare(sql);
    if (!stmt)
        return std::unexpected(database_error(stmt.error()));
    return std::move(*stmt);
}

namespace {

// A compact table's columns. The value comes last: a long row is inserted as
// zeros of its final length and then filled in place, and SQLite leaves the
// zeros of a record's last column implicit, where zeros that any column
// follows are made in memory, and the whole record beside them. Tables made
// with the value before the hash are read and written alike.
constexpr std::string_view kCompactColumns =
    " (key TEXT NOT NULL, key_hash INTEGER NOT NULL, value BLOB NOT NULL)";
constexpr std::string_view kValueBeforeHashColumns =
    " (key TEXT NOT NULL, value BLOB NOT NULL, key_hash INTEGER NOT NULL)";

}  // namespace

std::vector<std::string> create_table_sql(std::string_view table, Layout layout) {
    if (layout == Layout::Keyed)
        return {sql_for("CREATE TABLE ", table, " (key TEXT PRIMARY KEY, value BLOB NOT NULL)")};
    return {sql_for("CREATE TABLE ", table, kCompactColumns), key_hash_index_sql(table)};
}

// SQLite keeps the statement from the index's name on, so the schema reads
// "CREATE INDEX <table>_by_key_hash ON ..." whoever made it.
std::string key_hash_index_sql(std::string_view table) {
    return sql_for("CREATE INDEX IF NOT EXISTS ", table, "_by_key_hash ON ") + std::string(table) +
           " (key_hash)";
}

std::string drop_key_hash_index_sql(std::string_view table) {
    return sql_for("DROP INDEX IF EXISTS ", table, "_by_key_hash");
}

Layout layout_of(const sqlite::Connection& db, std::string_view table) {
    const std::string_view definition = db.table_definition(table);
    for (std::string_view columns : {kCompactColumns, kValueBeforeHashColumns})
        if (definition == sql_for("CREATE TABLE ", table, columns))
            return Layout::Compact;
    return Layout::Keyed;
}

std::int64_t key_hash_of(std::string_view key) {
    const blake3::Digest digest = blake3::hash(key);
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;)
        value = (value << 8) | digest[i];
    return static_cast<std::int64_t>(value);
}

void KeyOrder::add(std::string_view key) {
    if (spans_.empty()) {
        shared_ = key.size();
    } else {
        const std::string_view shared = this->key(0).substr(0, shared_);
        shared_ = static_cast<std::size_t>(std::ranges::mismatch(shared, key).in1 - shared.begin());
    }
    spans_.emplace_back(keys_.size(), key.size());
    keys_.append(key);
}

std::string_view KeyOrder::key(std::size_t number) const {
    const auto [offset, size] = spans_[number];
    return std::string_view(keys_).substr(offset, size);
}

namespace {

// The eight bytes of `key` from `offset` on, big-endian, zeros past its end:
// of two keys whose heads differ, the one with the lower head is the lower
// in byte order.
std::uint64_t key_head(std::string_view key, std::size_t offset) {
    std::uint64_t head = 0;
    for (std::size_t i = offset; i < offset + 8; ++i)
        head = head << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0U);
    return head;
}

}  // namespace

std::vector<std::size_t> KeyOrder::sorted() const {
    // Each key's head beside its number, so that most comparisons stay
    // inside the entries; the keys' bytes after the shared ones break a tie
    // of heads.
    struct Entry {
        std::uint64_t head;
        std::size_t number;
    };
    std::vector<Entry> entries(spans_.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = {key_head(key(i), shared_), i};
    // Every key is at least shared_ bytes long.
    const auto rest = [&](std::size_t number) { return key(number).substr(shared_); };
    // Byte order, as SQLite's BINARY collation compares TEXT; of equal keys
    // the one added first comes first. The order is total, so any sort gives
    // it: on the pool.
    tbb::parallel_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (const auto c = rest(a.number).compare(rest(b.number)); c != 0)
            return c < 0;
        return a.number < b.number;
    });
    std::vector<std::size_t> numbers(entries.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = entries[i].number;
    return numbers;
}

std::expected<RowWriter, StoreError> RowWriter::open(sqlite::Connection& db, std::string_view table,
                                                     WrittenRows* written) {
    const Layout layout = layout_of(db, table);
    if (layout == Layout::Keyed) {
        sqlite::Statement insert =
            ZORVIN_TRY(prepare(db, insert_sql(table, layout, "(?1, ?2)", 1)));
        return RowWriter(db, table, layout, nullptr, sqlite::Statement(), std::move(insert));
    }
    sqlite::Statement update = ZORVIN_TRY(
        prepare(db, sql_for("UPDATE ", table, " SET value = ?2" + where_key(written, "3"))));
    sqlite::Statement insert =
        ZORVIN_TRY(prepare(db, insert_sql(table, layout, "(?1, ?2, ?3)", 1)));
    return RowWriter(db, table, layout, written, std::move(update), std::move(insert));
}

std::expected<void, StoreError> RowWriter::put(std::string_view key, std::string_view value) {
    return put(key, value, hash_if_compact(layout_, key));
}

std::expected<bool, StoreError> RowWriter::update_existing(std::string_view key,
                                                           std::string_view value,
                                                           std::int64_t key_hash) {
    if (layout_ == Layout::Keyed)
        return false;
    // In place: the row keeps its rowid, so the index is not touched.
    const auto update_at = [&](std::int64_t where) -> std::expected<bool, StoreError> {
        ZORVIN_TRY_VOID(run_with_row(update_, key, value, where));
        return update_.changes() > 0;
    };
    return find_key_row(written_, key_hash, update_at);
}

std::expected<void, StoreError> RowWriter::put(std::string_view key, std::string_view value,
                                               std::int64_t key_hash) {
    if (ZORVIN_TRY(update_existing(key, value, key_hash)))
        return {};
    return insert(key, value, key_hash);
}

std::expected<void, StoreError> RowWriter::insert(std::string_view key, std::string_view value,
                                                  std::int64_t key_hash) {
    ZORVIN_TRY_VOID(run_with_row(insert_, key, value, hash_for(layout_, key_hash)));
    if (written_ != nullptr)
        written_->add(key_hash, insert_.last_insert_rowid());
    return {};
}

std::expected<void, StoreError> RowWriter::put_all(
    std::size_t count, const std::function<RowText(std::size_t)>& row_at) {
    pending_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const RowText row = row_at(i);
        const std::int64_t key_hash =
            row.key_hash ? *row.key_hash : hash_if_compact(layout_, row.key);
        if (written_ != nullptr && i + kSlotsFetchedAhead < count)
            if (const RowText ahead = row_at(i + kSlotsFetchedAhead); ahead.key_hash)
                written_->fetch(*ahead.key_hash);
        if (layout_ == Layout::Compact) {
            // A key still waiting for its insert has its row made first, so
            // the lookup finds it.
            if (std::ranges::any_of(pending_,
                                    [&](const Pending& p) { return p.key_hash == key_hash; }))
                ZORVIN_TRY_VOID(insert_pending());
            if (ZORVIN_TRY(update_existing(row.key, row.value, key_hash)))
                continue;
        }
        pending_.push_back({row.key, row.value, key_hash});
        if (pending_.size() == kInsertRows)
            ZORVIN_TRY_VOID(insert_pending());
    }
    return insert_pending();
}

std::expected<void, StoreError> RowWriter::insert_pending() {
    // Fewer than a whole statement's rows go one at a time.
    if (pending_.size() < kInsertRows) {
        for (const Pending& p : pending_)
            ZORVIN_TRY_VOID(insert(p.key, p.value, p.key_hash));
        pending_.clear();
        return {};
    }
    if (!insert_many_.prepared()) {
        const char* const row = layout_ == Layout::Keyed ? "(?, ?)" : "(?, ?, ?)";
        insert_many_ = ZORVIN_TRY(prepare(*db_, insert_sql(table_, layout_, row, kInsertRows)));
    }
    const int columns = layout_ == Layout::Keyed ? 2 : 3;
    insert_many_.reset();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const int first = static_cast<int>(i) * columns + 1;
        ZORVIN_TRY_VOID(check(insert_many_.bind_text(first, pending_[i].key)));
        ZORVIN_TRY_VOID(check(insert_many_.bind_blob(first + 1, pending_[i].value)));
        if (layout_ == Layout::Compact)
            ZORVIN_TRY_VOID(check(insert_many_.bind_int(first + 2, pending_[i].key_hash)));
    }
    ZORVIN_TRY(step(insert_many_));
    if (written_ != nullptr) {
        // The rows of one statement take the rowids after the table's
        // largest, one after another, as the same inserts made one by one.
        const std::int64_t first =
            insert_many_.last_insert_rowid() - static_cast<std::int64_t>(pending_.size()) + 1;
        for (std::size_t i = 0; i < pending_.size(); ++i)
            written_->add(pending_[i].key_hash, first + static_cast<std::int64_t>(i));
    }
    pending_.clear();
    return {};
}

std::expected<RowAdder, StoreError> RowAdder::open(sqlite::Connection& db, std::string_view table,
                                                   WrittenRows* written) {
    const Layout layout = layout_of(db, table);
    if (layout == Layout::Keyed) {
        sqlite::Statement insert = ZORVIN_TRY(
            prepare(db, sql_for("INSERT INTO ", table,
                                " (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING")));
        return RowAdder(layout, nullptr, sqlite::Statement(), std::move(insert));
    }
    // Two statements, not one INSERT … SELECT … WHERE NOT EXISTS: an insert
    // whose select reads its own table goes through a temporary table,
    // which wrote about 17 KB per row.
    sqlite::Statement find =
        ZORVIN_TRY(prepare(db, sql_for("SELECT 1 FROM ", table, where_key(written, "2"))));
    sqlite::Statement insert = ZORVIN_TRY(
        prepare(db, sql_for("INSERT INTO ", table, " (key, value, key_hash) VALUES (?1, ?2, ?3)")));
    return RowAdder(layout, written, std::move(find), std::move(insert));
}

std::expected<bool, StoreError> RowAdder::add(std::string_view key, std::string_view value) {
    return add(key, value, hash_if_compact(layout_, key));
}

std::expected<bool, StoreError> RowAdder::add(std::string_view key, std::string_view value,
                                              std::int64_t key_hash) {
    const std::optional<std::int64_t> hash = hash_for(layout_, key_hash);
    const auto found_at = [&](std::int64_t where) -> std::expected<bool, StoreError> {
        const bool found = ZORVIN_TRY(find_row(find_, key, where));
        find_.reset();
        return found;
    };
    if (hash) {
        const bool found = ZORVIN_TRY(find_key_row(written_, *hash, found_at));
        if (found)
            return false;
    }
    ZORVIN_TRY_VOID(run_with_row(insert_, key, value, hash));
    if (written_ != nullptr)
        written_->add(key_hash, insert_.last_insert_rowid());
    return insert_.changes() == 1;
}

std::expected<RowReader, StoreError> RowReader::open(sqlite::Connection& db, std::string_view table,
                                                     WrittenRows* written) {
    const Layout layout = layout_of(db, table);
    if (layout == Layout::Keyed)
        written = nullptr;
    sqlite::Statement select = ZORVIN_TRY(prepare(
        db, sql_for("SELECT value FROM ", table,
                    layout == Layout::Keyed ? " WHERE key = ?1" : where_key(written, "2"))));
    return RowReader(layout, written, std::move(select));
}

std::expected<std::optional<std::string>, StoreError> RowReader::get(std::string_view key) {
    return get(key, hash_if_compact(layout_, key));
}

std::expected<std::optional<std::string>, StoreError> RowReader::get(std::string_view key,
                                                                     std::int64_t key_hash) {
    std::optional<std::string> value;
    const auto read_at = [&](std::optional<std::int64_t> where) -> std::expected<bool, StoreError> {
        const bool found = ZORVIN_TRY(find_row(select_, key, where));
        if (found)
            value = std::string(select_.column_bytes(0));
        // Done with the row: no read stays open while the table is written.
        select_.reset();
        return found;
    };
    const bool found = layout_ == Layout::Keyed
                           ? ZORVIN_TRY(read_at(std::nullopt))
                           : ZORVIN_TRY(find_key_row(written_, key_hash, read_at));
    if (!found)
        return std::nullopt;
    return value;
}

std::expected<void, StoreError> for_each_row(sqlite::Connection& db, std::string_view table,
                                             const RowVisitor& visit) {
    if (layout_of(db, table) == Layout::Compact)
        return for_each_compact_row(db, table, visit);
    // Keys are TEXT with the BINARY collation: byte order of their UTF-8.
    sqlite::Statement select =
        ZORVIN_TRY(prepare(db, sql_for("SELECT key, value FROM ", table, " ORDER BY key")));
    while (ZORVIN_TRY(step(select)))
        ZORVIN_TRY_VOID(visit(select.column_bytes(0), select.column_bytes(1)));
    return {};
}

std::expected<bool, StoreError> has_rows(sqlite::Connection& db, std::string_view table) {
    sqlite::Statement first = ZORVIN_TRY(prepare(db, sql_for("SELECT 1 FROM ", table, " LIMIT 1")));
    return step(first);
}

std::expected<void, StoreError> delete_all_rows(sqlite::Connection& db, std::string_view table) {
    sqlite::Statement remove = ZORVIN_TRY(prepare(db, sql_for("DELETE FROM ", table, "")));
    ZORVIN_TRY(step(remove));
    return {};
}

std::expected<std::uint64_t, StoreError> count_rows(sqlite::Connection& db,
                                                    std::string_view table) {
    auto txn = sqlite::Transaction::read(db);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    sqlite::Statement count = ZORVIN_TRY(prepare(db, sql_for("SELECT count(*) FROM ", table, "")));
    ZORVIN_TRY(step(count));
    const auto rows = static_cast<std::uint64_t>(count.column_int(0));
    count = sqlite::Statement();
    ZORVIN_TRY_VOID(check(txn->commit()));
    return rows;
}

}  // namespace zorvin::store

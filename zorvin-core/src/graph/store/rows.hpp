// Row-level building blocks of the store operations: inserting, walking and
// counting the rows of one table, encoding records as their stored JSON.
// Table names come from store/database.hpp only; keys and values are always
// bound as parameters. Each operation uses the statements of the table's
// layout, as the connection read it when the store opened.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/store/database.hpp"
#include "graph/store/written_rows.hpp"

namespace zorvin::store {

// A record's compact JSON, or Serialization.
template <class T>
std::expected<std::string, StoreError> encode(const T& value) {
    auto text = record::to_json(value);
    if (!text)
        return std::unexpected(StoreError::serialization(text.error()));
    return std::move(*text);
}

// A statement of `sql`, or the database's error.
std::expected<sqlite::Statement, StoreError> prepare(sqlite::Connection& db,
                                                     const std::string& sql);

// How a table holds its rows.
enum class Layout {
    // Key, key_hash (key_hash_of the key) and value in insertion order (an
    // earlier version put the value before the hash), with an index on
    // key_hash alone. The index entry is a small integer, so its
    // leaves hold several times the keys of a text index, and a chunk of
    // random keys dirties that many fewer pages; a row written again is
    // updated in place and leaves the index alone. A key has one row
    // because every writer looks it up first.
    Compact,
    // The key is the table's unique key: a rowid table with an index on it
    // or, made by early versions, a table clustered on it. A batch written
    // in key order fills neighbouring pages of that index.
    Keyed,
};

// The statements that create `table` in a layout: the table, then (compact)
// its index on key_hash.
std::vector<std::string> create_table_sql(std::string_view table, Layout layout);
// A compact table's index on key_hash, made unless it is there: a batch
// into the empty table puts it off and makes it once at its end (one sort,
// each page written once, where chunks of random keys dirtied nearly every
// page of it again and again), and an open makes one that a writer killed
// before the end left out, so no reader ever scans the table.
std::string key_hash_index_sql(std::string_view table);
// Drops that index while a batch fills the empty table.
std::string drop_key_hash_index_sql(std::string_view table);
// The layout of `table`, from the definition the connection read.
Layout layout_of(const sqlite::Connection& db, std::string_view table);

// The stored hash of a key: the first 8 bytes of its BLAKE3 digest read
// little-endian as a signed integer. It is stored, so it never changes
// (tests/support/raw_sqlite.hpp restates it as stored_key_hash, and the tests
// pin its values).
std::int64_t key_hash_of(std::string_view key);

// One row for RowWriter::put_all: its key, its value and, when the caller
// has it, key_hash_of(key).
struct RowText {
    std::string_view key;
    std::string_view value;
    std::optional<std::int64_t> key_hash;
};

// Inserts rows into one table, replacing a row with the same key. Each of
// the row classes below takes, for a compact table a batch fills with its
// key_hash index put off, the rows that batch wrote: a key is then found
// through them, by rowid, and every row inserted is added to them.
class RowWriter {
  public:
    static std::expected<RowWriter, StoreError> open(sqlite::Connection& db, std::string_view table,
                                                     WrittenRows* written = nullptr);
    std::expected<void, StoreError> put(std::string_view key, std::string_view value);
    // The same with key_hash_of(key) computed already (a keyed table has no
    // use for it).
    std::expected<void, StoreError> put(std::string_view key, std::string_view value,
                                        std::int64_t key_hash);
    // Puts row_at(0) .. row_at(count - 1) as put() would one after another,
    // leaving the same rows, rowids and record of written rows, but the rows
    // the table gains go in many to a statement: a statement's own work
    // (its start and end, its cursors, the search for the last rowid) was
    // about a third of the instructions of a row's insert. The views must
    // stay valid until it returns; every row put is in the table then.
    std::expected<void, StoreError> put_all(std::size_t count,
                                            const std::function<RowText(std::size_t)>& row_at);

  private:
    // Inserts the row of a key found to have none.
    std::expected<void, StoreError> insert(std::string_view key, std::string_view value,
                                           std::int64_t key_hash);
    // Inserts the rows waiting in pending_, in order.
    std::expected<void, StoreError> insert_pending();
    RowWriter(sqlite::Connection& db, std::string_view table, Layout layout, WrittenRows* written,
              sqlite::Statement update, sqlite::Statement insert)
        : db_(&db),
          table_(std::string(table)),
          layout_(layout),
          written_(written),
          update_(std::move(update)),
          insert_(std::move(insert)) {}
    // The update of a compact table's row with the key, if it has one.
    std::expected<bool, StoreError> update_existing(std::string_view key, std::string_view value,
                                                    std::int64_t key_hash);

    sqlite::Connection* db_;
    std::string table_;
    Layout layout_;
    WrittenRows* written_;
    // Compact: the value of the key's row replaced, the row found by its
    // key_hash or, with written_, by its rowid (keyed: none).
    sqlite::Statement update_;
    // Compact: a new row; keyed: a row inserted or replaced.
    sqlite::Statement insert_;
    // insert_ for kInsertRows rows at once, prepared when first needed.
    sqlite::Statement insert_many_;
    struct Pending {
        std::string_view key, value;
        std::int64_t key_hash;
    };
    std::vector<Pending> pending_;
};

// Inserts rows into one table unless a row with the key is there already.
class RowAdder {
  public:
    static std::expected<RowAdder, StoreError> open(sqlite::Connection& db, std::string_view table,
                                                    WrittenRows* written = nullptr);
    // true: inserted; false: the key had a row, which is left as it was.
    std::expected<bool, StoreError> add(std::string_view key, std::string_view value);
    // The same with key_hash_of(key) computed already.
    std::expected<bool, StoreError> add(std::string_view key, std::string_view value,
                                        std::int64_t key_hash);

  private:
    RowAdder(Layout layout, WrittenRows* written, sqlite::Statement find, sqlite::Statement insert)
        : layout_(layout), written_(written), find_(std::move(find)), insert_(std::move(insert)) {}
    Layout layout_;
    WrittenRows* written_;
    // Compact: whether the key has a row (keyed: none, the insert checks).
    sqlite::Statement find_;
    sqlite::Statement insert_;
};

// Looks rows of one table up by key.
class RowReader {
  public:
    static std::expected<RowReader, StoreError> open(sqlite::Connection& db, std::string_view table,
                                                     WrittenRows* written = nullptr);
    // The value stored under `key`, or none.
    std::expected<std::optional<std::string>, StoreError> get(std::string_view key);
    // The same with key_hash_of(key) computed already.
    std::expected<std::optional<std::string>, StoreError> get(std::string_view key,
                                                              std::int64_t key_hash);

  private:
    RowReader(Layout layout, WrittenRows* written, sqlite::Statement select)
        : layout_(layout), written_(written), select_(std::move(select)) {}
    Layout layout_;
    WrittenRows* written_;
    sqlite::Statement select_;
};

// Calls `visit` for every row in ascending key order (bytes); stops at the
// first failure, of the walk or of `visit`.
using RowVisitor =
    std::function<std::expected<void, StoreError>(std::string_view key, std::string_view value)>;
std::expected<void, StoreError> for_each_row(sqlite::Connection& db, std::string_view table,
                                             const RowVisitor& visit);

// The keys of rows met in some order, and the order that sorts them by their
// bytes. The keys are kept in one buffer, nothing else of the rows.
class KeyOrder {
  public:
    void add(std::string_view key);
    std::size_t size() const { return spans_.size(); }
    // For each place in key order, the number (from 0, in order of `add`)
    // of the key that goes there.
    std::vector<std::size_t> sorted() const;
    std::string_view key(std::size_t number) const;

  private:
    std::string keys_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;  // offset, size
    // How many bytes every key added so far begins with: the sort compares
    // the bytes after them.
    std::size_t shared_ = 0;
};

// Records of this many or more are arranged side by side into a new list:
// followed on one thread, the cycles of 200,000 nodes took 40 ms, most of
// it waiting for records all over the memory.
inline constexpr std::size_t kArrangeSideBySide = 16384;

// Puts items[from[i]] at place i for every i, in place (each cycle of the
// permutation is followed once; `from` is used up), or for many records
// side by side into a new list that takes their place.
template <class T>
void arrange(std::vector<T>& items, std::vector<std::size_t> from) {
    if (items.size() >= kArrangeSideBySide) {
        std::vector<T> arranged(items.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 1024),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i)
                                  arranged[i] = std::move(items[from[i]]);
                          });
        items = std::move(arranged);
        return;
    }
    for (std::size_t start = 0; start < items.size(); ++start) {
        if (from[start] == start)
            continue;
        T held = std::move(items[start]);
        std::size_t place = start;
        while (from[place] != start) {
            const std::size_t next = from[place];
            items[place] = std::move(items[next]);
            from[place] = place;
            place = next;
        }
        items[place] = std::move(held);
        from[place] = place;
    }
}

// Whether the table has a row (one step, however large the table).
std::expected<bool, StoreError> has_rows(sqlite::Connection& db, std::string_view table);

// Removes every row (inside the caller's transaction).
std::expected<void, StoreError> delete_all_rows(sqlite::Connection& db, std::string_view table);

// The number of rows, in a read transaction of its own.
std::expected<std::uint64_t, StoreError> count_rows(sqlite::Connection& db, std::string_view table);

// Decodes the value of row `number` (0 for the first) of a walk over a
// table. Called on the pool's threads, several at a time, once for each
// row.
using RowDecoder =
    std::function<std::expected<void, StoreError>(std::size_t number, std::string_view value)>;

// Walks `table` once in one read transaction, in the order it holds its rows
// (a walk in key order would look each row up by its rowid through the key
// index): `make_room(count)` with the number of rows, then
// `decode` for each row, on the pool, while the calling thread reads on
// (at most two groups of rows are held at a time). Returns the order that
// sorts the rows by key, as KeyOrder::sorted gives it. Every row is decoded;
// of those that do not, the first in key order fails the walk, as it would
// a walk in key order.
std::expected<std::vector<std::size_t>, StoreError> decode_rows(
    sqlite::Connection& db, std::string_view table,
    const std::function<void(std::size_t count)>& make_room, const RowDecoder& decode);

// Every value of `table` decoded as T, in key order, in one read transaction:
// decode_rows, then the records put in key order.
template <class T>
std::expected<std::vector<T>, StoreError> list_table(sqlite::Connection& db,
                                                     std::string_view table) {
    std::vector<T> out;
    std::vector<std::size_t> from = ZORVIN_TRY(decode_rows(
        db, table, [&](std::size_t count) { out.resize(count); },
        [&](std::size_t number, std::string_view value) -> std::expected<void, StoreError> {
            out[number] = ZORVIN_TRY(de<T>(value));
            return {};
        }));
    arrange(out, std::move(from));
    return out;
}

}  // namespace zorvin::store

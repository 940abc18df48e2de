// Row-level building blocks of the store operations: inserting, walking and
// counting the rows of one table, encoding records as their stored JSON.
// Table names come from store/database.hpp only; keys and values are always
// bound as parameters.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/database.hpp"

namespace zorvin::store {

// A record's compact JSON, or Serialization.
template <class T>
std::expected<std::string, StoreError> encode(const T& value) {
    auto text = record::to_json(value);
    if (!text)
        return std::unexpected(StoreError::serialization(text.error()));
    return std::move(*text);
}

// Inserts rows into one table, replacing a row with the same key.
class RowWriter {
  public:
    static std::expected<RowWriter, StoreError> open(sqlite::Connection& db,
                                                     std::string_view table);
    std::expected<void, StoreError> put(std::string_view key, std::string_view value);

  private:
    explicit RowWriter(sqlite::Statement insert) : insert_(std::move(insert)) {}
    sqlite::Statement insert_;
};

// Inserts rows into one table unless a row with the key is there already.
class RowAdder {
  public:
    static std::expected<RowAdder, StoreError> open(sqlite::Connection& db, std::string_view table);
    // true: inserted; false: the key had a row, which is left as it was.
    std::expected<bool, StoreError> add(std::string_view key, std::string_view value);

  private:
    explicit RowAdder(sqlite::Statement insert) : insert_(std::move(insert)) {}
    sqlite::Statement insert_;
};

// Looks rows of one table up by key.
class RowReader {
  public:
    static std::expected<RowReader, StoreError> open(sqlite::Connection& db,
                                                     std::string_view table);
    // The value stored under `key`, or none.
    std::expected<std::optional<std::string>, StoreError> get(std::string_view key);

  private:
    explicit RowReader(sqlite::Statement select) : select_(std::move(select)) {}
    sqlite::Statement select_;
};

// Calls `visit` for every row in ascending key order (bytes); stops at the
// first failure, of the walk or of `visit`.
using RowVisitor =
    std::function<std::expected<void, StoreError>(std::string_view key, std::string_view value)>;
std::expected<void, StoreError> for_each_row(sqlite::Connection& db, std::string_view table,
                                             const RowVisitor& visit);

// Removes every row (inside the caller's transaction).
std::expected<void, StoreError> delete_all_rows(sqlite::Connection& db, std::string_view table);

// The number of rows, in a read transaction of its own.
std::expected<std::uint64_t, StoreError> count_rows(sqlite::Connection& db, std::string_view table);

// Every value of `table` decoded as T, in key order, in one read transaction.
template <class T>
std::expected<std::vector<T>, StoreError> list_table(sqlite::Connection& db,
                                                     std::string_view table) {
    auto txn = sqlite::Transaction::read(db);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    std::vector<T> out;
    ZORVIN_TRY_VOID(for_each_row(
        db, table,
        [&](std::string_view, std::string_view value) -> std::expected<void, StoreError> {
            T record = ZORVIN_TRY(de<T>(value));
            out.push_back(std::move(record));
            return {};
        }));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return out;
}

// Key and encoded value of each row of one chunk.
using Rows = std::vector<std::pair<std::string, std::string>>;

// A chunk's rows in key order: the order of inserts inside a transaction is
// invisible, and in order each insert finds the index pages the one before
// it used. Stable, so of two rows with one key the later still wins.
void sort_by_key(Rows& rows);

// Writes `records` in chunks of `chunk_size`, one transaction each at
// immediate durability, each record under key_of(record).
template <class T, class KeyOf>
std::expected<void, StoreError> put_in_chunks(sqlite::Connection& db, std::string_view table,
                                              std::span<const T> records, std::size_t chunk_size,
                                              const KeyOf& key_of) {
    Rows rows;
    for (std::size_t start = 0; start < records.size(); start += chunk_size) {
        const auto chunk = records.subspan(start, std::min(chunk_size, records.size() - start));
        rows.clear();
        for (const T& record : chunk) {
            std::string value = ZORVIN_TRY(encode(record));
            rows.emplace_back(key_of(record), std::move(value));
        }
        sort_by_key(rows);
        auto txn = sqlite::Transaction::write(db, sqlite::Durability::Immediate);
        if (!txn)
            return std::unexpected(database_error(txn.error()));
        RowWriter writer = ZORVIN_TRY(RowWriter::open(db, table));
        for (const auto& [key, value] : rows)
            ZORVIN_TRY_VOID(writer.put(key, value));
        if (auto done = txn->commit(); !done)
            return std::unexpected(database_error(done.error()));
    }
    return {};
}

}  // namespace zorvin::store

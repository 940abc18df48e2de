/*
 * Builds SQL for one table at a time, runs it through prepared statements and turns database
 * failures into StoreError. The writer, adder and reader each hold the one statement that open()
 * prepared and reset it for every call, so a batch of rows costs a single prepare. count_rows
 * opens a read transaction of its own; the other functions here leave transactions to the caller.
 */
#include "store/rows.hpp"

#include <algorithm>

namespace zorvin::store {
namespace {

// SQL cannot bind a table name as a parameter, so the name is spliced into the text.
std::string sql_for(std::string_view before, std::string_view table, std::string_view after) {
    return std::string(before) + std::string(table) + std::string(after);
}

std::expected<sqlite::Statement, StoreError> prepare(sqlite::Connection& db,
                                                     const std::string& sql) {
    auto stmt = db.prepare(sql);
    if (!stmt)
        return std::unexpected(database_error(stmt.error()));
    return std::move(*stmt);
}

// True while the statement stands on a row, false once it has run to its end; the walking loop
// stops on that false.
std::expected<bool, StoreError> step(sqlite::Statement& stmt) {
    auto row = stmt.step();
    if (!row)
        return std::unexpected(database_error(row.error()));
    return *row;
}

template <class R>
std::expected<void, StoreError> check(const R& result) {
    if (!result)
        return std::unexpected(database_error(result.error()));
    return {};
}

// Runs an insert whose parameters are a row's key and value.
std::expected<void, StoreError> insert_row(sqlite::Statement& insert, std::string_view key,
                                           std::string_view value) {
    // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset
    // comes first.
    insert.reset();
    ZORVIN_TRY_VOID(check(insert.bind_text(1, key)));
    ZORVIN_TRY_VOID(check(insert.bind_blob(2, value)));
    ZORVIN_TRY(step(insert));
    return {};
}

}  // namespace

// For example (b,1), (a,2), (b,3) becomes (a,2), (b,1), (b,3): put() then writes b twice and 3
// remains.
void sort_by_key(Rows& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::expected<RowWriter, StoreError> RowWriter::open(sqlite::Connection& db,
                                                     std::string_view table) {
    sqlite::Statement insert = ZORVIN_TRY(
        prepare(db, sql_for("INSERT OR REPLACE INTO ", table, " (key, value) VALUES (?1, ?2)")));
    return RowWriter(std::move(insert));
}

std::expected<void, StoreError> RowWriter::put(std::string_view key, std::string_view value) {
    return insert_row(insert_, key, value);
}

std::expected<RowAdder, StoreError> RowAdder::open(sqlite::Connection& db, std::string_view table) {
    // SQLite accepts this conflict target only if `key` has a unique index or is the primary key;
    // otherwise the prepare fails.
    sqlite::Statement insert = ZORVIN_TRY(
        prepare(db, sql_for("INSERT INTO ", table,
                            " (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING")));
    return RowAdder(std::move(insert));
}

std::expected<bool, StoreError> RowAdder::add(std::string_view key, std::string_view value) {
    ZORVIN_TRY_VOID(insert_row(insert_, key, value));
    // An insert that meets an existing key changes no row, which makes the result false.
    return insert_.changes() == 1;
}

std::expected<RowReader, StoreError> RowReader::open(sqlite::Connection& db,
                                                     std::string_view table) {
    sqlite::Statement select =
        ZORVIN_TRY(prepare(db, sql_for("SELECT value FROM ", table, " WHERE key = ?1")));
    return RowReader(std::move(select));
}

std::expected<std::optional<std::string>, StoreError> RowReader::get(std::string_view key) {
    select_.reset();
    ZORVIN_TRY_VOID(check(select_.bind_text(1, key)));
    const bool found = ZORVIN_TRY(step(select_));
    // The bytes are copied before the reset below ends the life of the column's memory. A stored
    // empty value comes back as an empty string, not as none.
    std::optional<std::string> value;
    if (found)
        value = std::string(select_.column_bytes(0));
    // Done with the row: no read stays open while the table is written.
    select_.reset();
    return value;
}

std::expected<void, StoreError> for_each_row(sqlite::Connection& db, std::string_view table,
                                             const RowVisitor& visit) {
    // Keys are TEXT with the BINARY collation: byte order of their UTF-8.
    sqlite::Statement select =
        ZORVIN_TRY(prepare(db, sql_for("SELECT key, value FROM ", table, " ORDER BY key")));
    // The views last only until the next step, so a visitor that keeps the bytes must copy them.
    while (ZORVIN_TRY(step(select)))
        ZORVIN_TRY_VOID(visit(select.column_bytes(0), select.column_bytes(1)));
    return {};
}

std::expected<void, StoreError> delete_all_rows(sqlite::Connection& db, std::string_view table) {
    sqlite::Statement remove = ZORVIN_TRY(prepare(db, sql_for("DELETE FROM ", table, "")));
    // A plain DELETE runs to its end in one step.
    ZORVIN_TRY(step(remove));
    return {};
}

std::expected<std::uint64_t, StoreError> count_rows(sqlite::Connection& db,
                                                    std::string_view table) {
    auto txn = sqlite::Transaction::read(db);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    sqlite::Statement count = ZORVIN_TRY(prepare(db, sql_for("SELECT count(*) FROM ", table, "")));
    // count(*) yields one row even for an empty table, so column 0 can be read.
    ZORVIN_TRY(step(count));
    const auto rows = static_cast<std::uint64_t>(count.column_int(0));
    // The select was stepped to its row but not to its end; dropping it lets the commit really end
    // the read.
    count = sqlite::Statement();
    ZORVIN_TRY_VOID(check(txn->commit()));
    return rows;
}

}  // namespace zorvin::store

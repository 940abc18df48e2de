// Direct access to a scan database that no store holds open, for tests that
// look at the stored rows or plant rows the store would never write.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/blake3.hpp"

namespace zorvin::testing {

using Row = std::pair<std::string, std::string>;

// Runs `sql` with `params` bound as text; returns the first two columns of
// every result row.
inline std::vector<Row> raw_sql(const std::filesystem::path& db_path, const std::string& sql,
                                const std::vector<std::string>& params = {}) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
        for (std::size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1,
                              SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            auto column = [&](int i) {
                const void* p = sqlite3_column_blob(stmt, i);
                return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(stmt, i))
                         : std::string();
            };
            rows.emplace_back(column(0), sqlite3_column_count(stmt) > 1 ? column(1) : "");
        }
        if (rc != SQLITE_DONE)
            ADD_FAILURE() << sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The indexes of the closed database's file-node tables, name and
// statement, by name.
inline std::vector<Row> node_table_indexes(const std::filesystem::path& db_path) {
    return raw_sql(db_path,
                   "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name IN "
                   "('file_nodes', 'hash_index') ORDER BY name");
}

// Those of a store made by this version, as every batch must leave them.
inline const std::vector<Row> kNodeTableIndexes{
    {"file_nodes_by_key_hash", "CREATE INDEX file_nodes_by_key_hash ON file_nodes (key_hash)"},
    {"hash_index_by_key_hash", "CREATE INDEX hash_index_by_key_hash ON hash_index (key_hash)"},
};

// The hash a table of the current layout keeps beside each key: the first
// 8 bytes of the key's BLAKE3 digest, little-endian, as a signed integer.
// Restated here rather than taken from the store, so that a change to the
// stored function fails the tests.
inline std::int64_t stored_key_hash(std::string_view key) {
    const blake3::Digest digest = blake3::hash(key);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | digest[static_cast<std::size_t>(i)];
    return static_cast<std::int64_t>(value);
}

// Puts one row into `table` of the closed database, in the table's layout,
// replacing the row of the same key.
inline void raw_put(const std::filesystem::path& db_path, const std::string& table,
                    const std::string& key, const std::string& value) {
    const bool has_key_hash =
        !raw_sql(db_path, "SELECT name FROM pragma_table_info(?1) WHERE name = 'key_hash'", {table})
             .empty();
    raw_sql(db_path, "DELETE FROM " + table + " WHERE key = ?1", {key});
    if (has_key_hash)
        raw_sql(db_path, "INSERT INTO " + table + " (key, value, key_hash) VALUES (?1, ?2, ?3)",
                {key, value, std::to_string(stored_key_hash(key))});
    else
        raw_sql(db_path, "INSERT INTO " + table + " (key, value) VALUES (?1, ?2)", {key, value});
}

}  // namespace zorvin::testing

// Direct access to a scan database that no store holds open, for tests that
// look at the stored rows or plant rows the store would never write.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// Puts one row into `table` of the closed database.
inline void raw_put(const std::filesystem::path& db_path, const std::string& table,
                    const std::string& key, const std::string& value) {
    raw_sql(db_path, "INSERT OR REPLACE INTO " + table + " (key, value) VALUES (?1, ?2)",
            {key, value});
}

}  // namespace zorvin::testing

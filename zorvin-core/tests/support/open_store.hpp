// A test with a store open on a fresh database in a temporary folder, and
// ways to look at or change the file while the store is closed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "raw_sqlite.hpp"
#include "read_check.hpp"
#include "temp_dir.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin::testing {

class OpenStore : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = store::GraphStore::open_with_timeout(db_path(), std::chrono::seconds(0));
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        store.emplace(std::move(*opened));
    }
    std::filesystem::path db_path() const { return dir / "scan.db"; }

    // Closes the store, runs `look` on the closed file, opens the store again.
    template <class F>
    void with_store_closed(F look) {
        store.reset();
        look();
        store.emplace(
            std::move(*store::GraphStore::open_with_timeout(db_path(), std::chrono::seconds(0))));
    }

    // The hash_index row of `hash` as written.
    std::string hash_index_row(const std::string& hash) {
        std::string value;
        with_store_closed([&] {
            const auto rows =
                raw_sql(db_path(), "SELECT key, value FROM hash_index WHERE key = ?1", {hash});
            if (!rows.empty())
                value = rows[0].second;
        });
        return value;
    }

    TempDir dir;
    std::optional<store::GraphStore> store;
};

}  // namespace zorvin::testing

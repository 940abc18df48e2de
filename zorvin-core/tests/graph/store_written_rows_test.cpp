// A compact table filled without its key_hash index: the row classes find
// the rows a batch wrote through its record of them, by rowid, in a real
// database file. Two keys may share a 64-bit hash; the store's callers pass
// the hash in, so a test can force one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "graph/store/rows.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"

namespace zorvin::store {
namespace {

using zorvin::testing::raw_sql;
using zorvin::testing::Row;

constexpr std::string_view kWrittenTable = "rows";

class StoreWrittenRows : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = sqlite::Connection::open(dir / "rows.db");
        ASSERT_TRUE(opened);
        db.emplace(std::move(*opened));
        for (const std::string& sql : create_table_sql(kWrittenTable, Layout::Compact))
            ASSERT_TRUE(db->exec(sql.c_str()));
        ASSERT_TRUE(db->exec(drop_key_hash_index_sql(kWrittenTable).c_str()));
        ASSERT_TRUE(db->read_table_definitions());
        ASSERT_TRUE(db->begin_write(sqlite::Durability::Eventual));
    }
    // The row classes' statements must be gone by now: a connection with a
    // statement still open does not close.
    std::vector<Row> stored() {
        EXPECT_TRUE(db->commit_write());
        db.reset();
        return raw_sql(dir / "rows.db", "SELECT key, value FROM rows ORDER BY key");
    }

    zorvin::testing::TempDir dir;
    std::optional<sqlite::Connection> db;
};

TEST_F(StoreWrittenRows, KeysSharingAHashAreToldApartByTheirStoredKey) {
    constexpr std::int64_t kShared = 42;
    WrittenRows written(2);
    {
        auto writer = RowWriter::open(*db, kWrittenTable, &written);
        auto adder = RowAdder::open(*db, kWrittenTable, &written);
        auto reader = RowReader::open(*db, kWrittenTable, &written);
        ASSERT_TRUE(writer && adder && reader);
        ASSERT_TRUE(writer->put("a", "1", kShared));
        ASSERT_TRUE(writer->put("b", "2", kShared));
        ASSERT_TRUE(writer->put("a", "3", kShared));  // the later wins, in a's own row
        EXPECT_EQ(adder->add("b", "x", kShared), (std::expected<bool, StoreError>(false)));
        EXPECT_EQ(adder->add("c", "4", kShared), (std::expected<bool, StoreError>(true)));
        ASSERT_TRUE(writer->put("c", "5", kShared));
        for (const auto& [key, value] :
             std::vector<std::pair<std::string, std::optional<std::string>>>{
                 {"a", "3"}, {"b", "2"}, {"c", "5"}, {"d", std::nullopt}}) {
            auto read = reader->get(key, kShared);
            ASSERT_TRUE(read) << key;
            EXPECT_EQ(*read, value) << key;
        }
    }
    EXPECT_EQ(stored(), (std::vector<Row>{{"a", "3"}, {"b", "2"}, {"c", "5"}}));
}

// A record told of fewer rows than the batch writes grows and still finds
// every one, and finds none the batch did not write.
TEST_F(StoreWrittenRows, RecordGrownPastItsSizeStillFindsEveryRow) {
    constexpr int kKeys = 3000;
    WrittenRows written(10);
    {
        auto writer = RowWriter::open(*db, kWrittenTable, &written);
        auto reader = RowReader::open(*db, kWrittenTable, &written);
        ASSERT_TRUE(writer && reader);
        const auto key = [](int i) { return "k" + std::to_string(i); };
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < kKeys; ++i)
                ASSERT_TRUE(writer->put(key(i), std::to_string(round), key_hash_of(key(i))));
        for (int i = 0; i < kKeys + 10; ++i) {
            auto read = reader->get(key(i));
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, i < kKeys ? std::optional<std::string>("1") : std::nullopt) << i;
        }
    }
    EXPECT_EQ(stored().size(), static_cast<std::size_t>(kKeys));
}

}  // namespace
}  // namespace zorvin::store

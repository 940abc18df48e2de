// RowWriter::put_all, which inserts the rows a table gains many to a
// statement, against the same rows put one at a time: the same rows under
// the same rowids, in a real database file, for each layout, with keys
// written again within and across statements and keys that share a hash.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/store/rows.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"

namespace zorvin::store {
namespace {

using zorvin::testing::raw_sql;
using zorvin::testing::Row;

constexpr std::string_view kTable = "rows";

enum class Kind { Keyed, Compact, CompactFilledFromEmpty };

struct Written {
    std::vector<Row> rows;  // rowid:key, value, in rowid order
    std::vector<std::optional<std::string>> read_back;
};

struct Case {
    const char* name;
    std::size_t count;
    // Row i takes the key of row key_of(i) (a repeat when smaller than i).
    std::size_t (*key_of)(std::size_t);
    // Rows sharing a forced key hash, or every key its own.
    bool shared_hashes;
};

std::string key_text(std::size_t k) {
    return "k" + std::to_string(k * 7919 % 100'003);
}

// Puts the case's rows, two rounds of them, into a fresh table of `kind`,
// one at a time or through put_all, and reads every key back.
Written write(const Case& c, Kind kind, bool all_at_once) {
    zorvin::testing::TempDir dir;
    const auto path = dir / "rows.db";
    Written out;
    {
        auto db = sqlite::Connection::open(path);
        EXPECT_TRUE(db);
        const Layout layout = kind == Kind::Keyed ? Layout::Keyed : Layout::Compact;
        EXPECT_TRUE(db->begin_write(sqlite::Durability::Eventual));
        for (const std::string& sql : create_table_sql(kTable, layout))
            EXPECT_TRUE(db->exec(sql.c_str()));
        if (kind == Kind::CompactFilledFromEmpty) {
            EXPECT_TRUE(db->exec(drop_key_hash_index_sql(kTable).c_str()));
        }
        EXPECT_TRUE(db->read_table_definitions());
        std::optional<WrittenRows> written;
        if (kind == Kind::CompactFilledFromEmpty)
            written.emplace(4);  // grown as the rows come
        WrittenRows* rows = written ? &*written : nullptr;
        std::vector<std::string> keys, values;
        for (std::size_t round = 0; round < 2; ++round)
            for (std::size_t i = 0; i < c.count; ++i) {
                keys.push_back(key_text(c.key_of(i)));
                values.push_back(std::to_string(round) + ":" + std::to_string(i));
            }
        const auto hash_of = [&](const std::string& key) -> std::optional<std::int64_t> {
            if (c.shared_hashes)
                return static_cast<std::int64_t>(key.size() % 3);
            return layout == Layout::Compact ? std::optional(key_hash_of(key)) : std::nullopt;
        };
        {
            auto writer = RowWriter::open(*db, kTable, rows);
            EXPECT_TRUE(writer);
            // Each round in one call, so the second meets rows of the first.
            for (std::size_t round = 0; round < 2; ++round) {
                const std::size_t base = round * c.count;
                if (all_at_once) {
                    EXPECT_TRUE(writer->put_all(c.count, [&](std::size_t i) -> RowText {
                        return {keys[base + i], values[base + i], hash_of(keys[base + i])};
                    }));
                    continue;
                }
                for (std::size_t i = base; i < base + c.count; ++i) {
                    const auto hash = hash_of(keys[i]);
                    EXPECT_TRUE(hash ? writer->put(keys[i], values[i], *hash)
                                     : writer->put(keys[i], values[i]));
                }
            }
            auto reader = RowReader::open(*db, kTable, rows);
            EXPECT_TRUE(reader);
            for (std::size_t i = 0; i <= c.count; ++i) {
                const std::string key = key_text(i);
                const auto hash = hash_of(key);
                auto read = hash ? reader->get(key, *hash) : reader->get(key);
                EXPECT_TRUE(read);
                out.read_back.push_back(read ? *read : std::nullopt);
            }
        }
        EXPECT_TRUE(db->commit_write());
    }
    out.rows = raw_sql(path, "SELECT rowid || ':' || key, value FROM rows ORDER BY rowid");
    return out;
}

const Case kCases[] = {
    {"none", 0, [](std::size_t i) { return i; }, false},
    {"one", 1, [](std::size_t i) { return i; }, false},
    {"one short of a statement", 63, [](std::size_t i) { return i; }, false},
    {"one statement", 64, [](std::size_t i) { return i; }, false},
    {"many statements and a few", 1'000, [](std::size_t i) { return i; }, false},
    {"repeats close by", 500, [](std::size_t i) { return i % 5 == 4 ? i - 2 : i; }, false},
    {"repeats a statement apart", 700, [](std::size_t i) { return i % 100; }, false},
    {"keys sharing hashes", 300, [](std::size_t i) { return i % 7 == 6 ? i - 5 : i; }, true},
};

TEST(StoreRowWriter, PutAllLeavesTheRowsAndRowidsOfPutsOneByOne) {
    for (const Case& c : kCases)
        for (Kind kind : {Kind::Keyed, Kind::Compact, Kind::CompactFilledFromEmpty}) {
            SCOPED_TRACE(std::string(c.name) + ", layout " + std::to_string(int(kind)));
            const Written one_by_one = write(c, kind, false);
            const Written all = write(c, kind, true);
            EXPECT_EQ(all.rows, one_by_one.rows);
            EXPECT_EQ(all.read_back, one_by_one.read_back);
            // Every key once, the later round's value winning.
            std::set<std::size_t> distinct;
            for (std::size_t i = 0; i < c.count; ++i)
                distinct.insert(c.key_of(i));
            EXPECT_EQ(one_by_one.rows.size(), distinct.size());
        }
}

}  // namespace
}  // namespace zorvin::store

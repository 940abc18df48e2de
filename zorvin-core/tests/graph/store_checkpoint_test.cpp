/*
 * Saves scan checkpoints through the store, loads them back, and checks the meta record kept
 * beside them and the JSON reading rules of both record types. A load has two layers, an error or
 * an optional list, so failure, no checkpoint and an empty checkpoint are three different answers.
 * Where rows must be read or damaged as raw SQL, the store is closed for the length of a callback,
 * and the test then goes on through `store`.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/open_store.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin {
namespace {

using store::CheckpointEntry;
using Checkpoint = zorvin::testing::OpenStore;
using Entries = std::vector<CheckpointEntry>;

// Time, hash and flag are the same in each entry, so two entries differ only by path and size and
// can be compared whole.
CheckpointEntry entry(std::string relative_path, std::uint64_t size = 10) {
    return {std::move(relative_path), 1'700'000'000, 250, size, std::string(64, 'b'), false};
}

TEST_F(Checkpoint, FreshDatabaseHasNone) {
    // The `*` takes off the error layer; what is compared is the inner optional.
    EXPECT_EQ(*store->load_scan_checkpoint("/root"), std::nullopt);
}

TEST_F(Checkpoint, EmptyCheckpointIsAnEmptyList) {
    // A save of no entries still records its root, which is why the load gives an empty list and
    // not nullopt.
    ASSERT_TRUE(store->save_scan_checkpoint("/root", {}));
    EXPECT_EQ(*store->load_scan_checkpoint("/root"), Entries{});
}

TEST_F(Checkpoint, OnlyTheExactRootFindsIt) {
    const Entries entries{entry("a")};
    ASSERT_TRUE(store->save_scan_checkpoint("/root", entries));
    EXPECT_EQ(*store->load_scan_checkpoint("/root"), entries);
    // Roots are matched as plain text: a trailing slash is enough to make another root.
    EXPECT_EQ(*store->load_scan_checkpoint("/root/"), std::nullopt);
    EXPECT_EQ(*store->load_scan_checkpoint("/other"), std::nullopt);
}

TEST_F(Checkpoint, MetaNamesTheLastSavedRoot) {
    EXPECT_EQ(*store->scan_checkpoint_meta(), std::nullopt);
    ASSERT_TRUE(store->save_scan_checkpoint("/first", Entries{entry("a")}));
    // There is one meta record for the whole store, so a save for another root takes the first
    // one's place.
    ASSERT_TRUE(store->save_scan_checkpoint("/second root", Entries{entry("a"), entry("b")}));
    const auto meta = store->scan_checkpoint_meta();
    ASSERT_TRUE(meta && *meta);
    EXPECT_EQ((*meta)->root, "/second root");
    EXPECT_EQ((*meta)->file_count, 2u);
    // Clearing the graph keeps the checkpoint, so a rescan's plan still knows its root.
    ASSERT_TRUE(store->clear_all());
    EXPECT_EQ((*store->scan_checkpoint_meta())->root, "/second root");
}

TEST_F(Checkpoint, SavingReplacesTheWholeCheckpoint) {
    ASSERT_TRUE(store->save_scan_checkpoint("/root", Entries{entry("gone"), entry("kept", 1)}));
    // "gone" is missing from the second save and must vanish, not linger from the first; "kept"
    // must show size 2.
    ASSERT_TRUE(store->save_scan_checkpoint("/root", Entries{entry("kept", 2)}));
    EXPECT_EQ(*store->load_scan_checkpoint("/root"), Entries{entry("kept", 2)});
}

TEST_F(Checkpoint, PathsWithColonsAndNonAsciiComeBackInByteOrder) {
    // By first byte the order is A (0x41), a (0x61), z (0x7a), then é, whose UTF-8 form starts
    // with 0xc3.
    const Entries entries{entry("z:1"), entry("é/b"), entry("a::file::b"), entry("A")};
    ASSERT_TRUE(store->save_scan_checkpoint("/root", entries));
    EXPECT_EQ(*store->load_scan_checkpoint("/root"),
              (Entries{entry("A"), entry("a::file::b"), entry("z:1"), entry("é/b")}));
}

TEST_F(Checkpoint, RowsAsWrittenAndTheKeyWinsOverTheStoredPath) {
    ASSERT_TRUE(store->save_scan_checkpoint("/root", Entries{entry("a"), entry("a")}));
    with_store_closed([&] {
        const auto rows = zorvin::testing::raw_sql(
            db_path(), "SELECT key, value FROM scan_checkpoint ORDER BY key");
        // Both entries have the key "::file::a", so one file row and the meta row are left.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].first, "::file::a");
        EXPECT_EQ(rows[0].second,
                  R"({"relative_path":"a","mtime_secs":1700000000,"mtime_nanos":250,"size":10,)"
                  R"("blake3_hash":")" +
                      std::string(64, 'b') + R"(","blake3_is_sampled":false})");
        EXPECT_EQ(rows[1].first, "::meta::");
        // Two entries given, one row left: the count is of what was given.
        EXPECT_TRUE(rows[1].second.starts_with(R"({"root":"/root","created_at":")"));
        EXPECT_TRUE(rows[1].second.ends_with(R"(+00:00","file_count":2})")) << rows[1].second;
        // This row's JSON still says "a", yet the load below returns "b": the path comes from the
        // key. The "::other::x" row would fail the load if keys outside the two known forms were
        // decoded.
        zorvin::testing::raw_put(db_path(), "scan_checkpoint", "::file::b", rows[0].second);
        zorvin::testing::raw_put(db_path(), "scan_checkpoint", "::other::x", "not json");
    });
    EXPECT_EQ(*store->load_scan_checkpoint("/root"), (Entries{entry("a"), entry("b")}));
}

TEST_F(Checkpoint, UndecodableRowsFailTheLoad) {
    ASSERT_TRUE(store->save_scan_checkpoint("/root", Entries{entry("a")}));
    with_store_closed(
        [&] { zorvin::testing::raw_put(db_path(), "scan_checkpoint", "::file::b", "{not json"); });
    auto bad_entry = store->load_scan_checkpoint("/root");
    ASSERT_FALSE(bad_entry.has_value());
    EXPECT_TRUE(bad_entry.error().message().starts_with("serialization: "));
    EXPECT_EQ(bad_entry.error().table(), "scan_checkpoint");
    EXPECT_EQ(bad_entry.error().key(), "::file::b");

    with_store_closed([&] {
        // The bad entry row is still in the table, so an error that names "::meta::" shows that
        // the meta row is decoded before the entries.
        zorvin::testing::raw_put(db_path(), "scan_checkpoint", "::meta::", R"(["/root","t"])");
    });
    auto bad_meta = store->load_scan_checkpoint("/root");
    ASSERT_FALSE(bad_meta.has_value());
    EXPECT_NE(bad_meta.error().message().find(
                  "invalid length 2, expected struct CheckpointMeta with 3 elements"),
              std::string::npos)
        << bad_meta.error().message();
    EXPECT_EQ(bad_meta.error().key(), "::meta::");
}

// An empty second argument means that the text must be read without error. An array is read by
// position and needs the exact number of elements; an object is read by name.
TEST(CheckpointJson, ReadingRules) {
    zorvin::testing::expect_read<CheckpointEntry>(R"(["a",1,2,3,"h",true])", "");
    zorvin::testing::expect_read<CheckpointEntry>(
        R"(["a",1,2,3,"h"])", "expected struct CheckpointEntry with 6 elements");
    zorvin::testing::expect_read<CheckpointEntry>(R"(["a",1,2,3,"h",true,7])",
                                                  "trailing characters");
    zorvin::testing::expect_read<CheckpointEntry>(R"("a")", "expected struct CheckpointEntry");
    // Keys may come in another order, the seconds may be negative, and the unknown key "x" is
    // passed over.
    zorvin::testing::expect_read<CheckpointEntry>(
        R"({"blake3_is_sampled":false,"relative_path":"a","mtime_secs":-5,"mtime_nanos":0,)"
        R"("size":0,"blake3_hash":"h","x":1})",
        "");
    zorvin::testing::expect_read<store::CheckpointMeta>(R"({"root":"/r","created_at":"t"})",
                                                        "missing field `file_count`");
    zorvin::testing::expect_read<store::CheckpointMeta>(R"(1)", "expected struct CheckpointMeta");
}

}  // namespace
}  // namespace zorvin

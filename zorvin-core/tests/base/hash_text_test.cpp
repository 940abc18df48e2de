/*
 * Checks that OptionalHashText behaves like an optional string while taking only 33 bytes. The
 * first three tests run the shared list from texts() through copying and moving, comparison and
 * hashing, and JSON, with std::string or std::optional<std::string> giving the expected result.
 * The last test writes the same texts into a real store as node hashes, then reads them back
 * through the node listing, the hash index and a raw SQL query.
 */
#include "zorvin/base/hash_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/open_store.hpp"
#include "zorvin/base/blake3.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin {
namespace {

const std::string kDigest = blake3::hex_digest("quillmoor");

// Changes only a to f, so "3f" becomes "3F" and the length stays the same.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Every kind of text a hash may hold, none of them twice.
const std::vector<std::string>& texts() {
    // Built on the first call and then shared, so callers may hold references into it. The texts
    // must stay distinct: the store test expects exactly two node ids under each one, and a
    // repeated text would put four there.
    static const std::vector<std::string> all{
        kDigest,
        std::string(64, '0'),
        std::string(64, 'f'),
        std::string(63, '0') + "1",
        "f" + std::string(63, '0'),
        upper(kDigest),                                        // upper case: another text
        kDigest.substr(0, 63),                                 // 63 digits
        kDigest + "0",                                         // 65 digits
        std::string(63, 'f') + "g",                            // not a digit at the end
        kDigest.substr(0, 32) + "A" + kDigest.substr(33, 31),  // one upper-case digit
        "",
        "h",
        "hash-of-same.txt",
        std::string(300, 'x'),
        std::string("nul\0inside", 10),
        "\"quoted\"\n",
        "0",
        "g",
        "~",
    };
    return all;
}

TEST(OptionalHashText, HoldsEveryTextUnchanged) {
    // Sixty-four hex digits pack into 32 bytes, which leaves one byte for everything else. A text
    // such as the 300 x's cannot fit inside the object.
    EXPECT_EQ(sizeof(OptionalHashText), 33u);
    EXPECT_EQ(alignof(OptionalHashText), 1u);
    OptionalHashText none;
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(none, std::nullopt);
    EXPECT_EQ(OptionalHashText(std::optional<std::string>()), none);
    for (const std::string& text : texts()) {
        SCOPED_TRACE(text);
        OptionalHashText hash = text;
        ASSERT_TRUE(hash.has_value());
        EXPECT_NE(hash, std::nullopt);
        EXPECT_EQ(hash.value().str(), text);
        EXPECT_EQ(OptionalHashText(std::optional<std::string>(text)), hash);

        OptionalHashText copy = hash;
        EXPECT_EQ(copy, hash);
        copy = none;
        EXPECT_FALSE(copy.has_value());
        copy = hash;
        // Differs from std::optional, whose moved-from object still has a value.
        OptionalHashText moved = std::move(copy);
        EXPECT_FALSE(copy.has_value());  // NOLINT(bugprone-use-after-move): left absent
        EXPECT_EQ(moved.value().str(), text);
        // Assigns over a value that is already present, so for the first text a full digest gives
        // way to a one-character text.
        moved = OptionalHashText("h");
        EXPECT_EQ(moved.value().str(), "h");
        moved.reset();
        EXPECT_EQ(moved, none);
    }
}

TEST(OptionalHashText, OrdersAndEqualsAsItsText) {
    const OptionalHashText none;
    for (const std::string& a : texts()) {
        const OptionalHashText hash_a = a;
        EXPECT_LT(none, hash_a) << a;  // absent first, as std::optional orders
        for (const std::string& b : texts()) {
            SCOPED_TRACE(a + " against " + b);
            const OptionalHashText hash_b = b;
            // Expects plain string order whatever the form of the text: the 63-digit prefix sorts
            // before kDigest, and kDigest before its 65-digit extension.
            EXPECT_EQ(hash_a <=> hash_b, a <=> b);
            EXPECT_EQ(hash_a == hash_b, a == b);
            if (a == b) {
                // Checked for equal texts only, since unequal ones may collide.
                EXPECT_EQ(std::hash<OptionalHashText>{}(hash_a),
                          std::hash<OptionalHashText>{}(hash_b));
            }
        }
    }
}

TEST(OptionalHashText, JsonIsThatOfAnOptionalText) {
    EXPECT_EQ(*record::to_json(OptionalHashText()), "null");
    EXPECT_EQ(*record::from_json<OptionalHashText>("null"), OptionalHashText());
    for (const std::string& text : texts()) {
        SCOPED_TRACE(text);
        const std::string json = *record::to_json(std::optional<std::string>(text));
        EXPECT_EQ(*record::to_json(OptionalHashText(text)), json);
        EXPECT_EQ(record::from_json<OptionalHashText>(json)->value().str(), text);
    }
}

using HashTextStore = zorvin::testing::OpenStore;

// Through a real store: every node reads back equal, the hash index is
// keyed by each text as written, and each node's stored row is its JSON.
TEST_F(HashTextStore, NodesKeepTheirHashesInTheStoreAndItsIndex) {
    std::vector<graph::FileNode> nodes;
    for (std::size_t i = 0; i < 2 * texts().size() + 1; ++i) {
        graph::FileNode& node = nodes.emplace_back();
        // Starting at 100 keeps every number three digits long, so the ids sort the same way as
        // text and as numbers.
        node.id = {"n" + std::to_string(100 + i)};
        node.path = "/scan/" + node.id.value;
        node.relative_path = node.id.value;
        node.volume_id = {"vol"};
        if (i < 2 * texts().size())
            node.blake3_hash = texts()[i / 2];  // two nodes a text; the last has none
    }
    ASSERT_TRUE(store->put_file_nodes_batch(nodes));
    const auto listed = store->list_file_nodes();
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), nodes.size());
    for (const graph::FileNode& node : *listed) {
        // Matches by id, so the order of the listing does not matter.
        const auto original =
            std::ranges::find(nodes, node.id.value, [](const auto& n) { return n.id.value; });
        ASSERT_NE(original, nodes.end());
        EXPECT_EQ(node, *original);
        EXPECT_EQ(*record::to_json(node), *record::to_json(*original));
    }
    for (std::size_t t = 0; t < texts().size(); ++t) {
        SCOPED_TRACE(texts()[t]);
        if (texts()[t].find('\0') != std::string::npos)
            continue;  // the raw query binds its key as a C string
        // Nodes 2t and 2t+1 share text t, so for t = 1 the row must read ["n102","n103"], lower id
        // first.
        EXPECT_EQ(hash_index_row(texts()[t]),
                  R"([")" + nodes[2 * t].id.value + R"(",")" + nodes[2 * t + 1].id.value + R"("])");
    }
    with_store_closed([&] {
        const auto rows = zorvin::testing::raw_sql(
            db_path(), "SELECT key, value FROM file_nodes WHERE key = ?1", {nodes[0].id.value});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].second, *record::to_json(nodes[0]));
    });
}

}  // namespace
}  // namespace zorvin
